// What a process leaves on standard output and standard error, and its exit
// status, by the value of DEBUG. Each case runs a fresh child, since the
// channel reads DEBUG once per process. "<present>", "<end of run>" and
// "<mode 3>" on standard error mark the calls of the colour screen's
// present, end of run and mode-set.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/child.h"

namespace {

struct ExitCase {
    std::string name;
    std::string scenario;
    std::optional<std::string> debug;
    bool merged;  // standard error into standard output, to see the order
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChildExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, LeavesExactlyThis)
{
    const ExitCase& c = GetParam();
    ChildOptions options;
    options.debug = c.debug;
    options.mergeErrors = c.merged;
    ChildResult child = RunChild(DIAG_PROBE, {c.scenario}, options);
    EXPECT_EQ(child.status, c.status);
    EXPECT_EQ(child.out, c.out);
    EXPECT_EQ(child.err, c.err);
}

const std::string assert48 = "Assertion failed: buffer != NULL in file src\\huemill at line 48\n";
const std::string assert71 = "Assertion failed: buffer != NULL in file src\\huemill at line 71\n";
const std::string report283 = "src\\huemill (283): Error loading gloam.pal";
const std::string report279 = "src\\huemill (279): Error loading gamma.dat";
const std::nullopt_t unset = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    DebugValues, ChildExit,
    ::testing::Values(
        ExitCase{"Unset", "mode", unset, false, 0, "|1|0", ""},
        ExitCase{"LowerCaseConsole", "mode", "console", false, 0, "x|1|2", "<present>"},
        ExitCase{"MixedCaseConsole", "mode", "Console", false, 0, "x|1|2", "<present>"},
        ExitCase{"OddCaseConsole", "mode", "cOnSoLe", false, 0, "x|1|2", "<present>"},
        ExitCase{"UpperCaseConsole", "mode", "CONSOLE", false, 0, "x|1|2", "<present>"},
        ExitCase{"TrailingBlank", "mode", "CONSOLE ", false, 0, "|1|1", "<end of run>x\n"},
        ExitCase{"Prefix", "mode", "CON", false, 0, "|1|1", "<end of run>x\n"},
        ExitCase{"Longer", "mode", "CONSOLES", false, 0, "|1|1", "<end of run>x\n"},
        ExitCase{"Empty", "mode", "", false, 0, "|1|1", "<end of run>x\n"},
        ExitCase{"Number", "mode", "1", false, 0, "|1|1", "<end of run>x\n"}),
    [](const auto& instance) { return instance.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FirstOutput, ChildExit,
    ::testing::Values(
        // The monochrome set-up clears what the adapter showed before.
        ExitCase{"Monochrome", "first-output", "mono", false, 0, "4 0 1", "<end of run>ab\n"},
        ExitCase{"Console", "first-output", "console", false, 0, "a\tb\n4 0 0", "<present>"},
        ExitCase{"Off", "first-output", unset, false, 0, "4 0 0", ""},
        // The stored position gives way to the set-up's home position.
        ExitCase{"PrintAtMonochrome", "print-at-first", "", false, 0, "1 1 0", "<end of run>x\n"},
        ExitCase{"PrintAtConsole", "print-at-first", "CONSOLE", false, 0, "x1 10 5", "<present>"}),
    [](const auto& instance) { return instance.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Assertions, ChildExit,
    ::testing::Values(
        ExitCase{"Off", "assert", unset, false, 1, "", ""},
        ExitCase{"OffAfterOutput", "assert-after-output", unset, false, 1, "", ""},
        // As the first output the mode is still off when tested: no mode set.
        ExitCase{"ConsoleFirst", "assert", "CONSOLE", true, 1, "<present>" + assert48, ""},
        ExitCase{"ConsoleAfterOutput", "assert-after-output", "CONSOLE", true, 1,
                 "<present>earlier\n<mode 3><present>" + assert71, ""},
        ExitCase{"Monochrome", "assert", "mono", false, 1, "", "<end of run>" + assert48},
        ExitCase{"MonochromeAfterOutput", "assert-after-output", "mono", false, 1, "",
                 "<end of run>earlier\n" + assert71}),
    [](const auto& instance) { return instance.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FatalErrors, ChildExit,
    ::testing::Values(
        ExitCase{"Off", "report", unset, false, 1, report283, ""},
        ExitCase{"OffAfterBuffered", "report-after-buffered", unset, false, 1, "buffered|" + report279, ""},
        ExitCase{"Console", "report", "CONSOLE", true, 1, "<present>" + report283 + "\n" + report283, ""},
        // The console copy overtakes what the buffered stream still holds.
        ExitCase{"ConsoleAfterBuffered", "report-after-buffered", "console", false, 1,
                 report279 + "\nbuffered|" + report279, "<present>"},
        ExitCase{"Monochrome", "report", "anything", false, 1, report283, "<end of run>" + report283 + "\n"},
        ExitCase{"NullHandlerIsTheDefault", "report-null-handler", unset, false, 1, report279, ""}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
