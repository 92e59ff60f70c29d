// A program started directly (no shell) under the limits a test sets: rlimits,
// another user, signals it inherits as ignored, and optionally a fresh
// pseudo-terminal as its controlling terminal and standard output, whose
// other side the test reads (at its own pace, or not at all) or closes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/child.h"

struct ChildSetup {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path directory;
    std::vector<std::pair<int, rlim_t>> limits;  // resource, soft and hard value
    bool unprivileged = false;                   // as another user (when run as root)
    uid_t uid = 65534;                           // that user, and its group
    std::vector<int> ignored;                    // signals the program starts with ignored
    std::vector<std::string> environment;        // NAME=value set, NAME unset
    bool onPty = false;                          // standard input and output on a pseudo-terminal
    int rows = 25;
    int columns = 80;
    bool errorsOnPty = false;  // standard error on the pseudo-terminal too (else to a file)
};

inline ChildSetup Limited(std::string program, std::vector<std::string> args, std::filesystem::path directory)
{
    ChildSetup setup;
    setup.program = std::move(program);
    setup.args = std::move(args);
    setup.directory = std::move(directory);
    return setup;
}

struct LimitedChild {
    pid_t pid = -1;
    int master = -1;  // the pseudo-terminal's other side, or -1
    std::filesystem::path outPath, errPath;
};

struct LimitedResult {
    int status = -1;          // as waitpid gives it; -1 when it did not end in time (then killed)
    std::string terminal;     // what the program wrote to the pseudo-terminal, as read
    std::string out, err;     // the capture files
    bool Exited(int code) const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool Signaled(int signal) const { return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// Starts setup; capture files (standard output when not on a terminal,
// standard error when not on it) go into captureDir.
inline LimitedChild StartLimited(const ChildSetup& setup, const std::filesystem::path& captureDir)
{
    LimitedChild child;
    child.outPath = captureDir / "limited-out.bin";
    child.errPath = captureDir / "limited-err.bin";
    std::vector<std::string> argStrings{setup.program};
    argStrings.insert(argStrings.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The setup's variables replace the inherited ones of the same name; a
    // name without a value unsets it.
    std::vector<std::string> envStrings;
    for (const std::string& own : setup.environment)
        if (own.find('=') != std::string::npos)
            envStrings.push_back(own);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited(*entry);
        const std::string_view name = inherited.substr(0, inherited.find('='));
        bool replaced = false;
        for (const std::string& own : setup.environment)
            replaced = replaced || std::string_view(own).substr(0, own.find('=')) == name;
        if (!replaced)
            envStrings.emplace_back(inherited);
    }
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int slave = -1;
    if (setup.onPty) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(setup.rows);
        size.ws_col = static_cast<unsigned short>(setup.columns);
        if (openpty(&child.master, &slave, nullptr, nullptr, &size) != 0)
            return child;
        termios mode{};
        if (tcgetattr(slave, &mode) == 0) {
            cfmakeraw(&mode);  // the bytes exactly as sent
            tcsetattr(slave, TCSANOW, &mode);
        }
        fcntl(child.master, F_SETFD, FD_CLOEXEC);
    }
    const std::string out = child.outPath.string(), err = child.errPath.string(), dir = setup.directory.string();
    const bool asNobody = setup.unprivileged && geteuid() == 0;
    child.pid = fork();
    if (child.pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setsid();
        if (slave >= 0) {
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            if (setup.errorsOnPty)
                dup2(slave, 2);
            if (slave > 2)
                close(slave);
        } else {
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(o, 1);
        }
        if (!(slave >= 0 && setup.errorsOnPty)) {
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(e, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : setup.ignored) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(signal, &ignore, nullptr);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(setup.uid) != 0 || setuid(setup.uid) != 0))
            _exit(126);
        for (const auto& [resource, value] : setup.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0)
                _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (slave >= 0)
        close(slave);
    return child;
}

// Reads whatever the pseudo-terminal gives for at most `limit`, or until the
// program has written `until` (when not empty).
inline std::string ReadTerminal(const LimitedChild& child, std::chrono::milliseconds limit,
                                const std::string& until = {})
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[4096];
    while (child.master >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (!until.empty() && got.find(until) != std::string::npos))
            break;
        pollfd entry{child.master, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = read(child.master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

// Drains the pseudo-terminal (if any) until the program ends, at most
// `limit`; a program still running then is killed. Closes the terminal.
inline LimitedResult FinishLimited(LimitedChild& child, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    LimitedResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (child.master >= 0)
            result.terminal += ReadTerminal(child, std::chrono::milliseconds(20));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int status = 0;
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            result.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
    }
    if (child.master >= 0) {
        result.terminal += ReadTerminal(child, std::chrono::milliseconds(50));
        close(child.master);
        child.master = -1;
    }
    std::error_code ignored;
    if (std::filesystem::exists(child.outPath, ignored))
        result.out = ReadWholeFile(child.outPath);
    if (std::filesystem::exists(child.errPath, ignored))
        result.err = ReadWholeFile(child.errPath);
    std::filesystem::remove(child.outPath, ignored);
    std::filesystem::remove(child.errPath, ignored);
    return result;
}

inline LimitedResult RunLimited(const ChildSetup& setup, const std::filesystem::path& captureDir,
                                std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    LimitedChild child = StartLimited(setup, captureDir);
    if (child.pid < 0)
        return {};
    return FinishLimited(child, limit);
}
