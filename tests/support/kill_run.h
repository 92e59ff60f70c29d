// A program started directly (no shell), with standard input and output on
// /dev/null, optionally killed with SIGKILL (or another signal) after a
// delay: for tests that stop a tool at growing delays and look at what it
// left on disk.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

struct KilledRun {
    int status = 0;  // as waitpid gives it
    std::chrono::microseconds took{};
    bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool Killed() const { return EndedBy(SIGKILL); }
    bool EndedBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

inline KilledRun RunAndKill(const std::string& program, std::vector<std::string> args,
                            const std::string& directory,
                            std::optional<std::chrono::microseconds> killAfter, int signal = SIGKILL)
{
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    KilledRun run;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        run.status = -1;
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        ::kill(pid, signal);
    }
    ::waitpid(pid, &run.status, 0);
    run.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return run;
}
