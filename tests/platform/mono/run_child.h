// Runs a program in a child process through the shell, with standard input
// from /dev/null and its standard output and error captured, so that tests
// can check what a process leaves behind when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

struct ChildResult {
    int status = -1;   // exit status; -1 when the shell gave none
    std::string out;   // standard output (also standard error when merged)
    std::string err;   // standard error, empty when merged
};

struct ChildOptions {
    std::optional<std::string> debug;  // DEBUG's value; unset when empty
    bool mergeErrors = false;          // standard error into the same file
    std::string tracePrefix;           // e.g. "strace -o trace.txt -e trace=write"
};

inline std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A fresh directory under the system's temporary directory, removed with it.
struct TemporaryDirectory {
    std::filesystem::path path;
    TemporaryDirectory()
    {
        std::random_device entropy;
        for (;;) {
            path = std::filesystem::temp_directory_path() /
                   ("diag-test-" + std::to_string(entropy()) + std::to_string(entropy()));
            if (std::filesystem::create_directory(path))
                break;
        }
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
};

// Runs program with args inside directory (which keeps the capture files).
inline ChildResult RunChildIn(const std::filesystem::path& directory, const std::string& program,
                              const std::vector<std::string>& args, const ChildOptions& options = {})
{
    std::string command = "cd ";
    command += ShellQuote(directory.string());
    if (options.debug) {
        command += " && env DEBUG=";
        command += ShellQuote(*options.debug);
    } else {
        command += " && env -u DEBUG";
    }
    if (!options.tracePrefix.empty()) {
        command += ' ';
        command += options.tracePrefix;
    }
    command += ' ';
    command += ShellQuote(program);
    for (const std::string& arg : args) {
        command += ' ';
        command += ShellQuote(arg);
    }
    command += " </dev/null >out.bin";
    command += options.mergeErrors ? " 2>&1" : " 2>err.bin";
    command += "; echo $? >status.txt";
    ChildResult result;
    if (std::system(command.c_str()) != 0)
        return result;
    std::istringstream(ReadWholeFile(directory / "status.txt")) >> result.status;
    result.out = ReadWholeFile(directory / "out.bin");
    if (!options.mergeErrors)
        result.err = ReadWholeFile(directory / "err.bin");
    return result;
}

inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options = {})
{
    TemporaryDirectory directory;
    return RunChildIn(directory.path, program, args, options);
}
