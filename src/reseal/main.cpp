#include "platform/standard_output.h"
#include "reseal/reseal.h"

int main(int argc, char** argv)
{
    StandardOutputGuard("reseal");
    return ResealMain(argc, argv);
}
