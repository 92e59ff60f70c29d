// A child process for the tests of what the debug channel and the fatal error
// report leave behind. Linked with the video operations wrapped, so that each
// call shows as a marker on standard error (unbuffered) before it runs.
#include <cstdio>
#include <string_view>

#include "diag/debug.h"
#include "diag/error.h"
#include "platform/mono.h"
#include "platform/video.h"

// The linker sends calls of the three video operations (C names) here and
// names the originals __real_...
extern "C" void __real_VideoSetMode3();
extern "C" void __real_VideoPresentNow();
extern "C" void __real_VideoEndOfRun();

extern "C" void __wrap_VideoSetMode3()
{
    std::fputs("<mode 3>", stderr);
    __real_VideoSetMode3();
}

extern "C" void __wrap_VideoPresentNow()
{
    std::fputs("<present>", stderr);
    __real_VideoPresentNow();
}

extern "C" void __wrap_VideoEndOfRun()
{
    std::fputs("<end of run>", stderr);
    __real_VideoEndOfRun();
}

namespace {

// Content left on the adapter from before this process's first output.
void FillWithStaleCells()
{
    for (int32_t i = 0; i < kMonoCellCount; ++i)
        MonoCells()[i] = 0x0E58;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string_view scenario = argc > 1 ? argv[1] : "";
    if (scenario == "mode") {
        int32_t result = DebugPrint("x");
        std::printf("|%d|%d", result, debugChannel.mode);
    } else if (scenario == "first-output") {
        FillWithStaleCells();
        int32_t result = DebugPrint("a\tb\n");
        std::printf("%d %d %d", result, debugChannel.column, debugChannel.row);
    } else if (scenario == "print-at-first") {
        FillWithStaleCells();
        int32_t result = DebugPrintAt(10, 5, "x");
        std::printf("%d %d %d", result, debugChannel.column, debugChannel.row);
    } else if (scenario == "assert") {
        AssertFailed("buffer != NULL", "src\\huemill", 48);
    } else if (scenario == "assert-after-output") {
        DebugPrint("earlier\n");
        AssertFailed("buffer != NULL", "src\\huemill", 71);
    } else if (scenario == "report") {
        ReportError("src\\huemill", 283, "Error loading gloam.pal", 1);
        std::printf("returned");
    } else if (scenario == "report-after-buffered") {
        std::printf("buffered|");
        ReportError("src\\huemill", 279, "Error loading gamma.dat", 1);
        std::printf("returned");
    } else if (scenario == "report-null-handler") {
        SetErrorHandler(nullptr);
        ReportError("src\\huemill", 279, "Error loading gamma.dat", 1);
        std::printf("returned");
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        return 2;
    }
    return 0;
}
