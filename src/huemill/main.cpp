/*
 * Calls both process guards before HuemillMain does any work, then returns its status.
 */
#include "huemill/huemill.h"
#include "platform/process.h"
#include "platform/standard_output.h"

int main(int argc, char** argv)
{
    StandardOutputGuard("huemill");
    ProcessGuardLimits("huemill");
    return HuemillMain(argc, argv);
}
