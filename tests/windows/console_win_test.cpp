// huemill.exe on a console: the screen it leaves there, the console's mode
// and output code page given back, and the end on a Ctrl-C typed on the
// console (tmux_console.sh types it when the file "ready" appears).
//
// The test runs on a console (tmux_console.sh gives Wine a tmux pane, of
// which Wine makes one) that the child shares. A console that carries
// out the virtual-terminal sequences holds the finished screen in its cells;
// Wine's console on a terminal stores the sequences as text instead and
// leaves carrying them out to that terminal. The screen is then rebuilt from
// the stored bytes here, as a terminal would show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "win_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kBrightWhiteOnCyan = 0x3F;
constexpr char32_t kFullBlock = U'\u2588';

struct ShownScreen {
    int rows = 0;
    int columns = 0;
    std::vector<std::u32string> text;
    std::vector<std::vector<uint8_t>> attributes;
    bool cursorVisible = true;
    int cursorRow = 0;
    int cursorColumn = 0;

    std::string Row(int row) const  // ASCII, anything else as '#'
    {
        std::string ascii;
        for (char32_t c : text.at(static_cast<size_t>(row)))
            ascii += c < 0x80 ? static_cast<char>(c) : '#';
        return ascii;
    }
};

// ANSI colour numbers back to the PC's order (the mapping is its own inverse).
constexpr std::array<uint8_t, 8> kPcOfAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminal's reading of the sequences the presenter sends.
ShownScreen Interpret(const std::u32string& stream, int rows, int columns)
{
    ShownScreen shown;
    shown.rows = rows;
    shown.columns = columns;
    shown.text.assign(static_cast<size_t>(rows), std::u32string(static_cast<size_t>(columns), U' '));
    shown.attributes.assign(static_cast<size_t>(rows), std::vector<uint8_t>(static_cast<size_t>(columns), 0x07));
    int row = 0, column = 0;
    uint8_t attribute = 0x07;
    for (size_t at = 0; at < stream.size(); ++at) {
        const char32_t c = stream[at];
        if (c == U'\x1b' && at + 1 < stream.size() && stream[at + 1] == U'[') {
            size_t end = at + 2;
            while (end < stream.size() && !(stream[end] >= U'@' && stream[end] <= U'~'))
                ++end;
            if (end >= stream.size())
                break;
            const std::u32string body = stream.substr(at + 2, end - at - 2);
            std::vector<int> numbers{0};
            for (char32_t p : body) {
                if (p == U';')
                    numbers.push_back(0);
                else if (p >= U'0' && p <= U'9')
                    numbers.back() = numbers.back() * 10 + static_cast<int>(p - U'0');
            }
            switch (stream[end]) {
            case U'H':
                row = std::clamp((numbers[0] > 0 ? numbers[0] : 1) - 1, 0, rows - 1);
                column = std::clamp((numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1) - 1, 0, columns - 1);
                break;
            case U'm':
                for (int n : numbers) {
                    if (n == 0)
                        attribute = 0x07;
                    else if (n >= 30 && n <= 37)
                        attribute = static_cast<uint8_t>((attribute & 0xF0) | kPcOfAnsiColour[n - 30]);
                    else if (n >= 90 && n <= 97)
                        attribute = static_cast<uint8_t>((attribute & 0xF0) | 8 | kPcOfAnsiColour[n - 90]);
                    else if (n >= 40 && n <= 47)
                        attribute = static_cast<uint8_t>((attribute & 0x0F) | kPcOfAnsiColour[n - 40] << 4);
                    else if (n >= 100 && n <= 107)
                        attribute = static_cast<uint8_t>((attribute & 0x0F) | 0x80 | kPcOfAnsiColour[n - 100] << 4);
                }
                break;
            case U'h':
            case U'l':
                if (body == U"?25")
                    shown.cursorVisible = stream[end] == U'h';
                break;
            case U'J':
                for (auto& line : shown.text)
                    line.assign(static_cast<size_t>(columns), U' ');
                break;
            default:
                break;
            }
            at = end;
            continue;
        }
        if (c == U'\r') {
            column = 0;
            continue;
        }
        if (c == U'\n') {
            if (row + 1 < rows) {
                ++row;
            } else {
                shown.text.erase(shown.text.begin());
                shown.text.emplace_back(static_cast<size_t>(columns), U' ');
                shown.attributes.erase(shown.attributes.begin());
                shown.attributes.emplace_back(static_cast<size_t>(columns), uint8_t{0x07});
            }
            column = 0;
            continue;
        }
        if (column < columns) {
            shown.text[static_cast<size_t>(row)][static_cast<size_t>(column)] = c;
            shown.attributes[static_cast<size_t>(row)][static_cast<size_t>(column)] = attribute;
            ++column;
        }
    }
    shown.cursorRow = row;
    shown.cursorColumn = column;
    return shown;
}

class HuemillOnConsole : public ::testing::Test {
protected:
    ScratchFolder scratch;
    HANDLE console = INVALID_HANDLE_VALUE;
    DWORD modeBefore = 0;
    UINT codePageBefore = 0;
    int windowRows = 0;
    int windowColumns = 0;

    void SetUp() override
    {
        fs::copy_file(fs::path(EXAMPLES_DIR) / "gloam.pal", scratch.path / "gloam.pal");
        fs::copy_file(fs::path(EXAMPLES_DIR) / "gamma.dat", scratch.path / "gamma.dat");
        console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(console, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(GetConsoleMode(console, &modeBefore)) << "no console";
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
        windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
        windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
        // Room for every byte a run sends, should the console store them as text.
        SetConsoleScreenBufferSize(console, COORD{info.dwSize.X, 3000});
        ClearConsole();
        // A code page the child must give back: not UTF-8 already.
        SetConsoleOutputCP(437);
        codePageBefore = GetConsoleOutputCP();
    }
    void TearDown() override
    {
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
    }
    void ClearConsole()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        DWORD done = 0;
        FillConsoleOutputCharacterW(console, L' ', cells, COORD{0, 0}, &done);
        FillConsoleOutputAttribute(console, 0x07, cells, COORD{0, 0}, &done);
        SetConsoleCursorPosition(console, COORD{0, 0});
    }

    PROCESS_INFORMATION Start(const std::wstring& arguments)
    {
        std::wstring commandLine = QuoteArgument(fs::path(HUEMILL_PATH).wstring()) + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        SetEnvironmentVariableW(L"DEBUG", nullptr);
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   scratch.path.c_str(), &startup, &process));
        return process;
    }

    static DWORD Finish(PROCESS_INFORMATION& process)
    {
        DWORD status = 99;
        if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return status;
    }

    // Everything the console's buffer holds, row after row, trailing blanks off.
    std::u32string Stored()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        std::u32string all;
        std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
        for (SHORT row = 0; row < info.dwSize.Y; ++row) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(console, line.data(), info.dwSize.X, COORD{0, row}, &read);
            for (DWORD i = 0; i < read; ++i)
                all += static_cast<char32_t>(line[i]);  // no character here lies outside the BMP
        }
        return all.substr(0, all.find_last_not_of(U' ') + 1);
    }

    // The screen as the user sees it.
    ShownScreen Shown()
    {
        const std::u32string stored = Stored();
        const size_t firstSequence = stored.find(U'\x1b');
        if (firstSequence != std::u32string::npos)
            return Interpret(stored.substr(firstSequence), windowRows, windowColumns);
        // The console carried the sequences out: its window holds the screen.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        ShownScreen shown = Interpret(U"", windowRows, windowColumns);
        for (int row = 0; row < windowRows; ++row) {
            std::wstring line(static_cast<size_t>(windowColumns), L' ');
            std::vector<WORD> attributes(static_cast<size_t>(windowColumns));
            const COORD from{info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row)};
            DWORD read = 0;
            ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(windowColumns), from, &read);
            ReadConsoleOutputAttribute(console, attributes.data(), static_cast<DWORD>(windowColumns), from, &read);
            for (int column = 0; column < windowColumns; ++column) {
                shown.text[static_cast<size_t>(row)][static_cast<size_t>(column)] = line[static_cast<size_t>(column)];
                shown.attributes[static_cast<size_t>(row)][static_cast<size_t>(column)] =
                    static_cast<uint8_t>(attributes[static_cast<size_t>(column)]);
            }
        }
        CONSOLE_CURSOR_INFO cursor{};
        GetConsoleCursorInfo(console, &cursor);
        shown.cursorVisible = cursor.bVisible != FALSE;
        shown.cursorRow = info.dwCursorPosition.Y - info.srWindow.Top;
        shown.cursorColumn = info.dwCursorPosition.X - info.srWindow.Left;
        return shown;
    }

    bool WaitForText(const std::u32string& text)
    {
        for (int tries = 0; tries < 1200; ++tries) {
            for (const std::u32string& row : Shown().text)
                if (row.find(text) != std::u32string::npos)
                    return true;
            Sleep(50);
        }
        return false;
    }

    void ExpectConsoleGivenBack()
    {
        DWORD modeAfter = 0;
        GetConsoleMode(console, &modeAfter);
        EXPECT_EQ(modeAfter, modeBefore);
        EXPECT_EQ(GetConsoleOutputCP(), codePageBefore);
    }

    void ExpectBanners(const ShownScreen& shown)
    {
        const int last = shown.rows - 1;
        EXPECT_NE(shown.Row(0).find("Palette lookup table builder"), std::string::npos) << shown.Row(0);
        EXPECT_NE(shown.Row(last).find("Tables are written to the current directory"), std::string::npos)
            << shown.Row(last);
        for (int column : {0, shown.columns / 2, shown.columns - 1}) {
            EXPECT_EQ(shown.attributes[0][static_cast<size_t>(column)], kBrightWhiteOnCyan) << column;
            EXPECT_EQ(shown.attributes[static_cast<size_t>(last)][static_cast<size_t>(column)], kBrightWhiteOnCyan)
                << column;
        }
    }
};

int FullBars(const ShownScreen& shown)
{
    int bars = 0;
    for (int row = 1; row + 1 < shown.rows; ++row)
        if (shown.text[static_cast<size_t>(row)].starts_with(std::u32string(32, kFullBlock) + U"  100%"))
            ++bars;
    return bars;
}

TEST_F(HuemillOnConsole, RunLeavesTheScreenAndGivesTheConsoleBack)
{
    ASSERT_EQ(windowRows, 25);
    ASSERT_EQ(windowColumns, 80);
    PROCESS_INFORMATION process = Start(L"64 96");
    ASSERT_EQ(Finish(process), 0u);
    const ShownScreen shown = Shown();
    ExpectBanners(shown);
    EXPECT_EQ(shown.Row(1).substr(0, 36), "nPalLookups = 64, nTranslucency = 96");
    EXPECT_EQ(shown.Row(3).substr(0, 30), "Loading gamma correction table");
    EXPECT_EQ(shown.Row(19).substr(0, 37), "Building GRAYISH palette lookup table");
    EXPECT_EQ(FullBars(shown), 8);
    EXPECT_TRUE(shown.cursorVisible);
    // Handed back at the start of a line at the foot of the screen. (The
    // line end that takes it below the screen moves the console's own
    // cursor, so Wine does not store it with the text.)
    EXPECT_EQ(shown.cursorRow, 24);
    EXPECT_EQ(shown.cursorColumn, 0);
    ExpectConsoleGivenBack();
}

// Ctrl-C reaches every process of the console: the test stays.
BOOL WINAPI IgnoreControl(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

TEST_F(HuemillOnConsole, CtrlCTypedEndsWithTheFinalPaintAndTheUsualStatus)
{
    SetConsoleCtrlHandler(IgnoreControl, TRUE);
    // Enough levels that the shade tables take several seconds.
    PROCESS_INFORMATION process = Start(L"2000000 96");
    const bool building = WaitForText(U"Building NORMAL palette lookup table");
    const bool hidden = !Shown().cursorVisible;
    std::ofstream("ready").put('\n');  // in the current folder, for the typist
    ASSERT_TRUE(building);
    EXPECT_TRUE(hidden) << "the cursor is hidden while the meter runs";
    const DWORD status = Finish(process);
    SetConsoleCtrlHandler(IgnoreControl, FALSE);
    EXPECT_EQ(status, 0xC000013Au);  // STATUS_CONTROL_C_EXIT
    const ShownScreen shown = Shown();
    ExpectBanners(shown);
    EXPECT_LT(FullBars(shown), 8);
    EXPECT_TRUE(shown.cursorVisible);
    EXPECT_FALSE(fs::exists(scratch.path / "GRAYISH.plu")) << "the run ended early";
    ExpectConsoleGivenBack();
}

}  // namespace
