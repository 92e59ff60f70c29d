#include "huemill/huemill.h"

int main(int argc, char** argv)
{
    return HuemillMain(argc, argv);
}
