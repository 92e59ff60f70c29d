#include "huemill/huemill.h"
#include "platform/standard_output.h"

int main(int argc, char** argv)
{
    StandardOutputGuard("huemill");
    return HuemillMain(argc, argv);
}
