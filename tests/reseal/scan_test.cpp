/*
 * Drives ScanOption one call at a time and checks what it returns together with the globals it
 * sets. A result of 0 ends the scan, 1 reports a plain argument, 2 an option that is not accepted,
 * and another value is the option's own character code. The scanner keeps its place in shared
 * globals between calls, so ResetReseal has to run before a new argument list is scanned. The last
 * test checks that FileList keeps names in the order they are appended.
 */
#include "reseal/reseal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Step = std::pair<int, std::string>;  // result and OptionText ("<none>" when null)

// Calls ScanOption until the scan ends (or a bound, against a scanner that never ends).
std::vector<Step> Scan(std::vector<const char*> arguments, const char* options)
{
    ResetReseal();
    // The scan passes over entry 0, the program name. The count is taken before the closing null
    // is added, so the array looks like argv.
    arguments.insert(arguments.begin(), "reseal");
    const int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    std::vector<Step> steps;
    for (int guard = 0; guard < 100; ++guard) {
        const int result = ScanOption(count, arguments.data(), options);
        // OptionText is null when the scan ends, and a std::string cannot be built from null.
        steps.emplace_back(result, OptionText ? OptionText : "<none>");
        if (result == 0)
            break;
    }
    return steps;
}

struct ScanCase {
    std::vector<const char*> arguments;
    const char* options;
    std::vector<Step> expected;
};

TEST(ScanOption, ResultsAndTextsForEachKindOfArgument)
{
    const Step end{0, "<none>"};
    // Letters grouped in one argument take one call each: "-ab" with "b" declared gives 2 for 'a',
    // then 'b', and OptionText stays the whole argument. A lone switch character ends the scan, so
    // "b.map" after "-" is not reported.
    const ScanCase cases[] = {
        {{"-x"}, "", {{2, "-x"}, end}},
        {{"/x"}, "", {{2, "/x"}, end}},
        {{"--"}, "", {{2, "--"}, end}},
        {{"-:"}, "", {{2, "-:"}, end}},
        {{"-:"}, "a:", {{2, "-:"}, end}},  // ':' is never an option, even when declared
        {{"-abc"}, "", {{2, "-abc"}, {2, "-abc"}, {2, "-abc"}, end}},
        {{"-abc"}, "abc", {{'a', "-abc"}, {'b', "-abc"}, {'c', "-abc"}, end}},
        {{"-ab", "p"}, "b", {{2, "-ab"}, {'b', "-ab"}, {1, "p"}, end}},
        {{"-"}, "", {end}},
        {{"/"}, "", {end}},
        {{"a.map", "-", "b.map"}, "", {{1, "a.map"}, end}},
        {{"-", "a.map"}, "", {end}},
        {{"/m/e"}, "", {{2, "/m/e"}, {2, "/m/e"}, {2, "/m/e"}, end}},
        {{""}, "", {{1, ""}, end}},
        {{"e1m1", "-x"}, "", {{1, "e1m1"}, {2, "-x"}, end}},
        {{"a", "b", "c"}, "", {{1, "a"}, {1, "b"}, {1, "c"}, end}},
        {{}, "", {end}},
        // Options that take a value: in the same argument or the next, whatever it holds.
        {{"-ofile", "x"}, "o:", {{'o', "file"}, {1, "x"}, end}},
        {{"-o", "-x", "y"}, "o:", {{'o', "-x"}, {1, "y"}, end}},
        {{"-vo", "v"}, "vo:", {{'v', "-vo"}, {'o', "v"}, end}},
        {{"-o"}, "o:", {{2, "-o"}, end}},
        {{"\xE9"}, "", {{1, "\xE9"}, end}},
        {{"-\xE9"}, "\xE9", {{0xE9, "-\xE9"}, end}},  // codes compare as unsigned bytes
    };
    for (const ScanCase& c : cases) {
        std::string label;
        for (const char* a : c.arguments)
            label += std::string("'") + a + "' ";
        EXPECT_EQ(Scan(c.arguments, c.options), c.expected) << label << "options '" << c.options << "'";
    }
}

TEST(ScanOption, SwitchCharacterAloneStepsPastItAndStops)
{
    const std::vector<const char*> arguments = {"reseal", "a", "-", "b", nullptr};
    ResetReseal();
    EXPECT_EQ(ScanOption(4, arguments.data(), ""), 1);
    EXPECT_EQ(ScanOption(4, arguments.data(), ""), 0);
    // "a" is entry 1 and "-" entry 2, so the index is left on "b".
    EXPECT_EQ(OptionIndex, 3);
    EXPECT_EQ(OptionCursor, nullptr);
    EXPECT_EQ(OptionText, nullptr);
}

TEST(ScanOption, InvalidOptionLeavesTheScannerInsideItsArgument)
{
    const std::vector<const char*> arguments = {"reseal", "-xy", nullptr};
    ResetReseal();
    EXPECT_EQ(ScanOption(2, arguments.data(), ""), 2);
    EXPECT_EQ(OptionIndex, 1);
    // Two characters on from '-' is 'y', where the next call would resume.
    EXPECT_EQ(OptionCursor, arguments[1] + 2);
    EXPECT_EQ(OptionText, arguments[1]);
}

TEST(ScanOption, NullEntryEndsTheScan)
{
    // The count of 3 includes "later", yet the null at entry 1 stops the scan first.
    const std::vector<const char*> arguments = {"reseal", nullptr, "later"};
    ResetReseal();
    EXPECT_EQ(ScanOption(3, arguments.data(), ""), 0);
    EXPECT_EQ(OptionText, nullptr);
}

TEST(ScanOption, OtherSwitchCharacters)
{
    ResetReseal();
    // The new set replaces the usual one, so "-x" becomes a plain argument.
    SwitchChars = "+";
    const std::vector<const char*> arguments = {"reseal", "-x", "+x", nullptr};
    EXPECT_EQ(ScanOption(3, arguments.data(), ""), 1);
    EXPECT_EQ(ScanOption(3, arguments.data(), ""), 2);
    EXPECT_STREQ(OptionText, "+x");
    ResetReseal();
}

TEST(FileList, KeepsOrderAndRepeats)
{
    ResetReseal();
    std::string reused = "first";
    AppendFile(reused);
    // Changing the string after the append must not alter the stored name, so the list needs its
    // own copy.
    reused = "second";
    AppendFile(reused);
    AppendFile("first");
    EXPECT_EQ(FileList, (std::vector<std::string>{"first", "second", "first"}));
    ResetReseal();
}

}  // namespace
