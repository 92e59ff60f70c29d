// A program run in a fresh 80 x 25 tmux pane, and the pane read back: each
// cell's glyph and colours, the cursor, the exit status. Known traps of tmux
// 3.3a handled here: a dead pane reports the cursor hidden (the pane is kept
// alive), capture-pane -e sends a colour only where it changes (parsed as one
// stream), and each run gets its own -L socket. The end of a run scrolls the
// screen up one line (the terminal's cursor goes below it), so the result
// starts a line above the visible pane, in the scrollback.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/sgr.h"

namespace tmux_pane {

namespace fs = std::filesystem;

struct Cell {
    std::string glyph;
    int foreground = 39;
    int background = 49;
};

// capture-pane -e sends a colour only where it changes, across lines too:
// the whole capture is one stream.
inline std::vector<std::vector<Cell>> ParseCapture(const std::string& capture)
{
    std::vector<std::vector<Cell>> rows(1);
    SgrColours colours;
    size_t i = 0;
    while (i < capture.size()) {
        const unsigned char byte = static_cast<unsigned char>(capture[i]);
        if (byte == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            const size_t end = capture.find('m', i);
            std::vector<int> params;
            std::stringstream list(capture.substr(i + 2, end - i - 2));
            std::string item;
            while (std::getline(list, item, ';'))
                params.push_back(item.empty() ? 0 : std::stoi(item));
            ApplySgr(params, colours);
            i = end + 1;
            continue;
        }
        if (byte == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        rows.back().push_back({capture.substr(i, length), colours.foreground, colours.background});
        i += length;
    }
    return rows;
}

struct PaneResult {
    std::vector<std::vector<Cell>> cells;
    bool cursorVisible = false;
    int cursorRow = -1;
    int cursorColumn = -1;
    int status = -1;
};

class TmuxPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        // The server's socket inside the test's scratch folder: a server left
        // by a killed test goes with the folder at the suite's next clean.
        dir_ = NewScratchDirectory("screen-test");
        socket_ = (dir_ / "tmux").string();
        tmux_ = "tmux -S " + ShellQuote(socket_) + " ";
        ASSERT_LT(socket_.size(), 104u) << "too long for a socket's name: " << socket_;
    }

    void TearDown() override
    {
        if (!socket_.empty()) {
            Tmux("kill-server >/dev/null 2>&1");
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // A fresh server and folder for one more run in the same test (a new
    // server on the old socket may meet the old one still exiting).
    void Renew()
    {
        TearDown();
        SetUp();
    }

    int Tmux(const std::string& arguments)
    {
        return std::system(("env TERM=xterm-256color " + tmux_ + "-f /dev/null " + arguments)
                               .c_str());
    }

    std::string TmuxOutput(const std::string& arguments)
    {
        const fs::path out = dir_ / "out";
        Tmux(arguments + " > " + ShellQuote(out.string()));
        return ReadWholeFile(out);
    }

    bool WaitFor(const std::string& format, const std::string& wanted)
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::string value = TmuxOutput("display-message -p -t demo " + ShellQuote(format));
            if (!value.empty() && value.back() == '\n')
                value.pop_back();
            if (value == wanted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Starts the program in a fresh 80 x 25 pane, in folder when one is given.
    // The wrapper keeps the pane alive afterwards (a dead pane reports its
    // cursor hidden), records the status, then marks the pane's title: tmux
    // reads the pane in order, so the mark means every byte of the program
    // has been taken in.
    void Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& term = "xterm-256color", const fs::path& folder = {})
    {
        const fs::path wrapper = dir_ / "wrapper.sh";
        std::string command = ShellQuote(program);
        for (const std::string& arg : args)
            command += ' ' + ShellQuote(arg);
        // The shell's own notes ("Terminated") go to a file, not the pane.
        std::ofstream(wrapper) << "export TERM=" << term << "\n"
                               << "unset DEBUG\n"
                               << "ulimit -c 0\n"  // no core file from SIGQUIT
                               << setup_
                               << (folder.empty() ? std::string() : "cd " + ShellQuote(folder.string()) + "\n")
                               << (stderrOnPane_ ? std::string()
                                                 : "exec 2> " + ShellQuote((dir_ / "stderr").string()) + "\n")
                               << "sh -c 'echo $$ > \"$1\"; shift; exec \"$@\"' sh "
                               << ShellQuote((dir_ / "pid").string()) << ' ' << command << "\n"
                               << "echo $? > " << ShellQuote((dir_ / "status").string()) << "\n"
                               << "printf '\\033]2;finished\\033\\\\'\n"
                               << tmux_ << "wait-for -S finished\n"
                               // What the setup ignored must not outlive the server:
                               // its end (SIGHUP) ends the pane.
                               << "trap - HUP\n"
                               << "exec sleep 600\n";
        ASSERT_EQ(Tmux("new-session -d -s demo -x 80 -y 25 " + ShellQuote("sh " + ShellQuote(wrapper.string()))), 0);
    }

    // Waits for the end of the run, then reads the pane back from
    // historyLines above its top (as far as the scrollback reaches); the
    // cursor counts in the same rows.
    PaneResult Finish(int historyLines = 1)
    {
        EXPECT_EQ(std::system(("timeout 20 env TERM=xterm-256color " + tmux_ + "wait-for finished").c_str()), 0);
        EXPECT_TRUE(WaitFor("#{pane_title}", "finished"));
        PaneResult result = Read(historyLines);
        std::istringstream(ReadWholeFile(dir_ / "status")) >> result.status;
        return result;
    }

    PaneResult Read(int historyLines = 1)
    {
        PaneResult result;
        int history = 0;
        std::istringstream(TmuxOutput("display-message -p -t demo '#{history_size}'")) >> history;
        const int above = std::min(history, historyLines);
        result.cells = ParseCapture(TmuxOutput("capture-pane -e -p -N -t demo -S " + std::to_string(-above)));
        std::istringstream cursor(TmuxOutput("display-message -p -t demo '#{cursor_flag} #{cursor_y} #{cursor_x}'"));
        int flag = 0;
        cursor >> flag >> result.cursorRow >> result.cursorColumn;
        result.cursorRow += above;
        result.cursorVisible = flag == 1;
        return result;
    }

    // The program's process id, once it has started.
    std::string Pid()
    {
        std::string pid;
        std::istringstream(ReadWholeFile(dir_ / "pid")) >> pid;
        return pid;
    }

    // True when the program's process has ended within the time given
    // (gone, or a zombie: a shell that moved on from a stopped job does not
    // collect it).
    bool EndsWithin(std::chrono::milliseconds limit)
    {
        const fs::path stat = fs::path("/proc") / Pid() / "stat";
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < limit) {
            const std::string fields = ReadWholeFile(stat);
            const size_t name = fields.rfind(')');
            if (fields.empty() || (name != std::string::npos && fields.compare(name, 3, ") Z") == 0))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string setup_;           // more lines for the wrapper, before the program starts
    bool stderrOnPane_ = false;   // standard error to the pane, not to a file

    std::string socket_;
    std::string tmux_;  // the command with its socket, ready for arguments
    fs::path dir_;
};

inline std::string PaneText(const std::vector<std::vector<Cell>>& cells, int row, int first, int last)
{
    std::string text;
    for (int column = first; column <= last && row < static_cast<int>(cells.size()) &&
                              column < static_cast<int>(cells[row].size());
         ++column)
        text += cells[row][column].glyph;
    return text;
}

}  // namespace tmux_pane
