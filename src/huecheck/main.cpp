/*
 * Hands the command line to HuecheckMain and returns its exit status.
 */
#include "huecheck/huecheck.h"
#include "platform/standard_output.h"

int main(int argc, char** argv)
{
    StandardOutputGuard("huecheck");
    return HuecheckMain(argc, argv);
}
