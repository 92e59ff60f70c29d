// huemill.exe and reseal.exe on a console, read back from the console's own
// cells (what Wine shows in the tmux pane, which tmux_console.sh checks as
// well): the screen in the visible window, the console's mode and output
// code page given back, names shown as typed, and the end on a Ctrl-C typed
// on the console (tmux_console.sh types it when the file "ready" appears).
//
// The test runs on a console (tmux_console.sh gives Wine a tmux pane, of
// which Wine makes one) that the child shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "win_support.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kBrightWhiteOnCyan = 0x3F;
constexpr wchar_t kFullBlock = L'\u2588';

struct ShownScreen {
    int rows = 0;
    int columns = 0;
    std::vector<std::wstring> text;
    std::vector<std::vector<uint8_t>> attributes;
    bool cursorVisible = true;
    int cursorRow = 0;  // from the screen's top row
    int cursorColumn = 0;

    std::string Row(int row) const  // ASCII, anything else as '#'
    {
        std::string ascii;
        for (wchar_t c : text.at(static_cast<size_t>(row)))
            ascii += c < 0x80 ? static_cast<char>(c) : '#';
        return ascii;
    }
};

class OnConsole : public ::testing::Test {
protected:
    ScratchFolder scratch;
    HANDLE console = INVALID_HANDLE_VALUE;
    DWORD modeBefore = 0;
    UINT codePageBefore = 0;
    int windowRows = 0;
    int windowColumns = 0;
    COORD bufferBefore{};

    void SetUp() override
    {
        console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(console, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(GetConsoleMode(console, &modeBefore)) << "no console";
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
        bufferBefore = info.dwSize;
        windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
        windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
        ClearConsole();
        // A code page the child must give back, and under which UTF-8 bytes
        // would show as other letters.
        SetConsoleOutputCP(437);
        codePageBefore = GetConsoleOutputCP();
    }
    void TearDown() override
    {
        if (console == INVALID_HANDLE_VALUE)
            return;
        SetConsoleScreenBufferSize(console, bufferBefore);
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

    PROCESS_INFORMATION Start(const fs::path& program, const std::wstring& arguments, const fs::path& folder,
                              DWORD flags = 0)
    {
        std::wstring commandLine = QuoteArgument(program.wstring()) + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        SetEnvironmentVariableW(L"DEBUG", nullptr);
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                   folder.c_str(), &startup, &process));
        return process;
    }

    // A child started suspended is let run in steps of a few milliseconds,
    // its main thread held between them, until ready() holds; held then.
    // However late the test gets the processor, the run cannot get past
    // what it waits for. False when the child ended first or after 90 s.
    template <typename Ready>
    static bool RunUntil(const PROCESS_INFORMATION& process, Ready ready)
    {
        for (const ULONGLONG end = GetTickCount64() + 90000; GetTickCount64() < end;) {
            if (ready())
                return true;
            if (ResumeThread(process.hThread) == static_cast<DWORD>(-1))
                return false;
            Sleep(2);
            if (SuspendThread(process.hThread) == static_cast<DWORD>(-1) ||
                WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
                return false;
        }
        return false;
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

    // rows x the window's width of the buffer from buffer row top.
    ShownScreen ReadRows(int top, int rows)
    {
        ShownScreen shown;
        shown.rows = rows;
        shown.columns = windowColumns;
        // A row at a time: Wine's ReadConsoleOutputW gives a large
        // rectangle's attributes only in part.
        for (int row = 0; row < rows; ++row) {
            std::wstring line(static_cast<size_t>(windowColumns), L' ');
            std::vector<WORD> attributes(static_cast<size_t>(windowColumns));
            const COORD from{0, static_cast<SHORT>(top + row)};
            DWORD read = 0;
            if (top + row < 0) {  // scrolled off the top of the buffer
                shown.text.push_back(L"");
                shown.attributes.emplace_back();
                continue;
            }
            ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(windowColumns), from, &read);
            ReadConsoleOutputAttribute(console, attributes.data(), static_cast<DWORD>(windowColumns), from, &read);
            shown.text.push_back(line);
            shown.attributes.emplace_back(attributes.begin(), attributes.end());
        }
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        CONSOLE_CURSOR_INFO cursor{};
        GetConsoleCursorInfo(console, &cursor);
        shown.cursorVisible = cursor.bVisible != FALSE;
        shown.cursorRow = info.dwCursorPosition.Y - top;
        shown.cursorColumn = info.dwCursorPosition.X;
        return shown;
    }

    // The window as it is now.
    ShownScreen Window()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        return ReadRows(info.srWindow.Top, windowRows);
    }

    // The screen a finished run leaves: the window's height of rows just
    // above the console's cursor, which the run put below the screen.
    ShownScreen ScreenAboveCursor()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        return ReadRows(info.dwCursorPosition.Y - windowRows, windowRows);
    }

    // Everything the buffer holds up to the cursor's row, a line each.
    std::wstring AllText()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        std::wstring all;
        std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(info.dwSize.X), COORD{0, row}, &read);
            all += line.substr(0, line.find_last_not_of(L' ') + 1) + L"\n";
        }
        return all;
    }

    bool ShowsText(const std::wstring& text)
    {
        for (const std::wstring& row : Window().text)
            if (row.find(text) != std::wstring::npos)
                return true;
        return false;
    }

    void ExpectConsoleGivenBack()
    {
        DWORD modeAfter = 0;
        GetConsoleMode(console, &modeAfter);
        EXPECT_EQ(modeAfter, modeBefore);
        EXPECT_EQ(GetConsoleOutputCP(), codePageBefore);
    }
};

class HuemillOnConsole : public OnConsole {
protected:
    void SetUp() override
    {
        OnConsole::SetUp();
        CopySampleInputs(scratch.path);
    }

    PROCESS_INFORMATION Start(const std::wstring& arguments, DWORD flags = 0)
    {
        return OnConsole::Start(HUEMILL_PATH, arguments, scratch.path, flags);
    }

    // The title centred and bright white on cyan across the whole row, the
    // footer the same at the screen's last row. Where the buffer is no
    // taller than the window, the title has scrolled off its top at the end
    // of the run (the pane keeps it: tmux_console.sh reads it there).
    void ExpectBanners(const ShownScreen& shown)
    {
        const int last = shown.rows - 1;
        const std::string title = "Palette lookup table builder";
        const bool titleKept = !shown.text[0].empty();
        if (titleKept) {
            EXPECT_EQ(shown.Row(0).find(title), (static_cast<size_t>(shown.columns) - title.size()) / 2)
                << shown.Row(0);
        }
        EXPECT_EQ(shown.Row(last).find("Tables are written to the current directory"), size_t{18})
            << shown.Row(last);
        for (int column = 0; column < shown.columns; ++column) {
            if (titleKept) {
                EXPECT_EQ(shown.attributes[0][static_cast<size_t>(column)], kBrightWhiteOnCyan) << column;
            }
            EXPECT_EQ(shown.attributes[static_cast<size_t>(last)][static_cast<size_t>(column)], kBrightWhiteOnCyan)
                << column;
        }
    }

    // A whole run of 64 96: every line in order, eight full bars, the cursor
    // shown at the start of the line below the screen.
    void ExpectFinishedScreen()
    {
        const ShownScreen shown = ScreenAboveCursor();
        ExpectBanners(shown);
        EXPECT_EQ(shown.Row(1).substr(0, 36), "nPalLookups = 64, nTranslucency = 96");
        EXPECT_EQ(shown.Row(3).substr(0, 30), "Loading gamma correction table");
        EXPECT_EQ(shown.Row(4).substr(0, 22), "Loading normal palette");
        EXPECT_EQ(shown.Row(5).substr(0, 27), "Building translucency table");
        EXPECT_EQ(shown.Row(7).substr(0, 36), "Building NORMAL palette lookup table");
        EXPECT_EQ(shown.Row(19).substr(0, 37), "Building GRAYISH palette lookup table");
        EXPECT_EQ(FullBars(shown), 8);
        EXPECT_TRUE(shown.cursorVisible);
        EXPECT_EQ(shown.cursorRow, shown.rows);
        EXPECT_EQ(shown.cursorColumn, 0);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(console, &info);
        EXPECT_LE(info.dwCursorPosition.Y, info.srWindow.Bottom) << "the cursor is in the window";
        // The screen was the window: at most the hand-back's line feed has
        // scrolled it since.
        const int screenTop = info.dwCursorPosition.Y - windowRows;
        EXPECT_LE(info.srWindow.Top, screenTop + 1) << "the screen was drawn in the visible window";
    }

    static int FullBars(const ShownScreen& shown)
    {
        int bars = 0;
        for (int row = 1; row + 1 < shown.rows; ++row)
            if (shown.text[static_cast<size_t>(row)].starts_with(std::wstring(32, kFullBlock) + L"  100%"))
                ++bars;
        return bars;
    }
};

TEST_F(HuemillOnConsole, RunLeavesTheScreenAndGivesTheConsoleBack)
{
    ASSERT_EQ(windowRows, 25);
    ASSERT_EQ(windowColumns, 80);
    PROCESS_INFORMATION process = Start(L"64 96");
    ASSERT_EQ(Finish(process), 0u);
    ExpectFinishedScreen();
    ExpectConsoleGivenBack();
}

// The screen is the window's size, drawn in the window, however many lines
// the buffer keeps.
TEST_F(HuemillOnConsole, BufferTallerThanItsWindow)
{
    // The title stays in the buffer, so it is checked here too.
    ASSERT_TRUE(SetConsoleScreenBufferSize(console, COORD{80, 300}));
    ClearConsole();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
    ASSERT_EQ(info.dwSize.Y, 300);
    ASSERT_EQ(info.srWindow.Bottom - info.srWindow.Top + 1, 25);
    PROCESS_INFORMATION process = Start(L"64 96");
    ASSERT_EQ(Finish(process), 0u);
    ExpectFinishedScreen();
    EXPECT_FALSE(ScreenAboveCursor().text[0].empty());
    ExpectConsoleGivenBack();
}

// Ctrl-C reaches every process of the console: the test stays, for the
// whole run of the test program (a late one must not end it).
BOOL WINAPI IgnoreControl(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

bool HasTemporary(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp")
            return true;
    return false;
}

// The run cannot finish before the Ctrl-C: it starts held and runs in steps
// until the NORMAL table's meter shows and a temporary exists (the whole
// run takes under a second here, which a test waiting on the run's pace
// missed under load). The control thread then gives the screen back itself
// and removes the temporary.
TEST_F(HuemillOnConsole, CtrlCTypedEndsTheRunAndLeavesNoTemporary)
{
    SetConsoleCtrlHandler(IgnoreControl, TRUE);
    PROCESS_INFORMATION process = Start(L"200000 96", CREATE_SUSPENDED);
    bool building = false;
    bool temporary = false;
    RunUntil(process, [&] {
        temporary = HasTemporary(scratch.path);
        building = temporary && ShowsText(L"Building NORMAL palette lookup table");
        return building;
    });
    const DWORD suspended = SuspendThread(process.hThread);
    const bool hidden = !Window().cursorVisible;
    std::ofstream("ready").put('\n');  // in the current folder, for the typist
    EXPECT_TRUE(building);
    EXPECT_TRUE(temporary) << "the NORMAL table is being written";
    EXPECT_NE(suspended, static_cast<DWORD>(-1));
    EXPECT_TRUE(hidden) << "the cursor is hidden while the meter runs";
    const DWORD status = Finish(process);
    EXPECT_EQ(status, 0xC000013Au);  // STATUS_CONTROL_C_EXIT
    const ShownScreen shown = ScreenAboveCursor();
    ExpectBanners(shown);
    EXPECT_LT(FullBars(shown), 8);
    EXPECT_TRUE(shown.cursorVisible);
    EXPECT_EQ(shown.cursorRow, shown.rows);
    EXPECT_EQ(shown.cursorColumn, 0);
    EXPECT_FALSE(HasTemporary(scratch.path)) << "the control thread removes the temporary";
    EXPECT_FALSE(fs::exists(scratch.path / "GRAYISH.plu")) << "the run ended early";
    ExpectConsoleGivenBack();
}

// Without a screen (standard output redirected) the console's Ctrl-C still
// removes the live temporary: the save itself takes the control events. The
// run is held in steps as above, until a shade table is being written.
TEST_F(HuemillOnConsole, CtrlCWithOutputRedirectedLeavesNoTemporary)
{
    SetConsoleCtrlHandler(IgnoreControl, TRUE);
    ScratchFolder capture;
    HANDLE out = InheritableFile(capture.path / "out.txt");
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring commandLine = QuoteArgument(fs::path(HUEMILL_PATH).wstring()) + L" 200000 96";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    SetEnvironmentVariableW(L"DEBUG", nullptr);
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                               scratch.path.c_str(), &startup, &process));
    CloseHandle(out);
    bool temporary = false;
    RunUntil(process, [&] {
        temporary = HasTemporary(scratch.path) && fs::exists(scratch.path / "trans.tlu");
        return temporary;
    });
    const DWORD suspended = SuspendThread(process.hThread);
    std::ofstream("ready").put('\n');
    EXPECT_TRUE(temporary) << "a shade table is being written";
    EXPECT_NE(suspended, static_cast<DWORD>(-1));
    EXPECT_EQ(Finish(process), 0xC000013Au);
    EXPECT_FALSE(HasTemporary(scratch.path)) << "the control thread removes the temporary";
    EXPECT_FALSE(fs::exists(scratch.path / "GRAYISH.plu")) << "the run ended early";
    EXPECT_NE(ReadBytes(capture.path / "out.txt").find("Building translucency table"), std::string::npos)
        << "the plain transcript, not the screen";
    ExpectConsoleGivenBack();
}

// Names outside the console's code page (437 here) show as typed.
TEST_F(OnConsole, NamesShowAsTyped)
{
    const std::wstring map = L"\u043a\u0430\u0440\u0442\u0430-\u20ac";  // карта-€
    WriteBytes(scratch.path / (map + L".map"), std::string(64, 'x'));
    PROCESS_INFORMATION reseal =
        Start(RESEAL_PATH, QuoteArgument(map) + L" " + QuoteArgument(L"\u00e4rger"), scratch.path);
    ASSERT_EQ(Finish(reseal), 1u);
    const std::wstring resealText = AllText();
    EXPECT_NE(resealText.find(L"\n" + map + L".map: CRC fixed.\n"), std::wstring::npos);
    EXPECT_NE(resealText.find(L"\n\u00e4rger not found\n"), std::wstring::npos);
    ClearConsole();
    const fs::path jose = scratch.path / L"Jos\u00e9";
    fs::create_directory(jose);
    PROCESS_INFORMATION huemill = Start(HUEMILL_PATH, L"64 96", jose);
    ASSERT_EQ(Finish(huemill), 1u);
    EXPECT_NE(AllText().find(L"\\Jos\u00e9: "), std::wstring::npos) << "huemill's cause line names the folder";
    ExpectConsoleGivenBack();
}

}  // namespace
