#include "reseal/reseal.h"

int main(int argc, char** argv) { return ResealMain(argc, argv); }
