// A child process for the monochrome screen and console byte tests: each
// scenario named on the command line does its work and ends normally, so the
// test sees what exit leaves on standard output and standard error.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "platform/mono.h"

namespace {

void Put(int32_t row, int32_t column, std::string_view text, uint16_t attribute = 0x0700)
{
    for (char c : text)
        MonoCells()[row * kMonoColumns + column++] = static_cast<uint16_t>(attribute | static_cast<uint8_t>(c));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string_view scenario = argc > 1 ? argv[1] : "";
    if (scenario == "all-bytes") {
        std::printf("buffered|");
        for (int byte = 0; byte < 256; ++byte)
            ConsolePutByte(static_cast<uint8_t>(byte));
    } else if (scenario == "three-bytes") {
        for (char c : std::string_view("abc"))
            ConsolePutByte(static_cast<uint8_t>(c));
    } else if (scenario == "screen-at-exit") {
        Put(0, 0, "first row   ");
        Put(2, 5, "\xC4\xB3 box", 0x7000);
        Put(3, 0, "    ");
        MonoShowAtExit();
        MonoShowAtExit();
        std::printf("main done\n");
    } else if (scenario == "blank-screen-at-exit") {
        for (int32_t i = 0; i < kMonoCellCount; ++i)
            MonoCells()[i] = 0x0720;
        MonoShowAtExit();
    } else if (scenario == "screen-not-registered") {
        Put(0, 0, "never shown");
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        return 2;
    }
    return 0;
}
