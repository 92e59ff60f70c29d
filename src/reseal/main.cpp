/*
 * Makes two setup calls, then returns ResealMain's result as exit status.
 */
#include "platform/process.h"
#include "platform/standard_output.h"
#include "reseal/reseal.h"

int main(int argc, char** argv)
{
    StandardOutputGuard("reseal");
    ProcessGuardLimits("reseal");
    return ResealMain(argc, argv);
}
