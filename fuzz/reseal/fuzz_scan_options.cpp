// The reseal option scanner over arbitrary command lines and option strings,
// against a model written from the scanner's rules, then ScanArguments over
// the same command line against ExpandPattern called for each plain argument.
//
// Input: a mode byte (bit 0: other switch characters, taken from the input),
// the option string, then the arguments, all NUL-separated. The run happens
// in an empty scratch folder, so relative patterns find nothing; the target
// makes it the current folder, so corpus and artifact paths must be absolute.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "reseal/reseal.h"

namespace {

struct Result {
    int value;
    const char* text;
    int32_t indexAfter;
};

// What the scanner must return, call after call, until it ends the scan.
std::vector<Result> ModelScan(int argc, const char* const* argv, std::string_view options,
                              std::string_view switchChars)
{
    std::vector<Result> results;
    int32_t index = 1;
    while (index < argc) {
        const char* argument = argv[index];
        if (argument[0] == '\0' || switchChars.find(argument[0]) == std::string_view::npos) {
            results.push_back({1, argument, ++index});
            continue;
        }
        if (argument[1] == '\0') {
            results.push_back({0, nullptr, ++index});
            return results;
        }
        const size_t length = std::strlen(argument);
        bool nextArgument = false;
        for (size_t at = 1; at < length && !nextArgument; ++at) {
            const char option = argument[at];
            const size_t known = option == ':' ? std::string_view::npos : options.find(option);
            const bool last = at + 1 == length;
            if (known == std::string_view::npos) {
                results.push_back({2, argument, index});
                if (last) {
                    // The scanner stays on the terminator: the next call ends the argument.
                    results.push_back({0, nullptr, ++index});
                    return results;
                }
                continue;
            }
            const int value = static_cast<unsigned char>(option);
            if (known + 1 < options.size() && options[known + 1] == ':') {
                if (!last) {
                    results.push_back({value, argument + at + 1, ++index});
                } else if (index + 1 >= argc) {
                    results.push_back({2, argument, ++index});
                    results.push_back({0, nullptr, index});
                    return results;
                } else {
                    index += 2;
                    results.push_back({value, argv[index - 1], index});
                }
                nextArgument = true;
                continue;
            }
            if (last) {
                ++index;
                nextArgument = true;
            }
            results.push_back({value, argument, index});
        }
    }
    results.push_back({0, nullptr, index});
    return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        FuzzScratchFolder("fuzz_scan_options");
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    FUZZ_CHECK(ready);
    FuzzInput input{data, size};
    const uint8_t mode = input.Byte();
    const std::string options(input.Text());
    std::string switchChars = "-/";
    if (mode & 1)
        switchChars = std::string(input.Text());

    std::vector<std::string> arguments{"reseal"};
    while (!input.Empty() && arguments.size() < 64)
        arguments.emplace_back(input.Text());
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    // The scanner itself, with the options of the input.
    ResetReseal();
    SwitchChars = switchChars.c_str();
    const std::vector<Result> expected = ModelScan(argc, argv.data(), options, switchChars);
    for (const Result& want : expected) {
        const int32_t before = OptionIndex;
        const int got = ScanOption(argc, argv.data(), options.c_str());
        FUZZ_CHECK(got == want.value);
        FUZZ_CHECK(OptionText == want.text);
        FUZZ_CHECK(OptionIndex == want.indexAfter);
        FUZZ_CHECK(OptionIndex >= before && OptionIndex <= argc + 1);
        if (got == 0)
            FUZZ_CHECK(OptionCursor == nullptr);
    }

    // ScanArguments ends the process on an invalid switch: give it only the
    // arguments in front of the first one the model says is invalid.
    const std::vector<Result> plain = ModelScan(argc, argv.data(), "", switchChars);
    int32_t usable = argc;
    int32_t index = 1;
    std::vector<const char*> patterns;
    for (const Result& result : plain) {
        if (result.value == 2) {
            usable = index;
            break;
        }
        if (result.value == 1)
            patterns.push_back(result.text);
        index = result.indexAfter;
    }
    std::vector<const char*> cut(argv.begin(), argv.begin() + usable);
    cut.push_back(nullptr);

    ResetReseal();
    SwitchChars = switchChars.c_str();
    ScanArguments(usable, cut.data());
    const std::vector<std::string> scanned = FileList;
    const bool scanFailed = runFailed;

    ResetReseal();
    for (const char* pattern : patterns)
        ExpandPattern(pattern);
    FUZZ_CHECK(FileList == scanned);
    FUZZ_CHECK(runFailed == scanFailed);
    // Each pattern that found nothing failed the run.
    FUZZ_CHECK(runFailed || !(FileList.empty() && !patterns.empty()));

    ResetReseal();
    return 0;
}
