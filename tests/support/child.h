// Test support shared by the suites: scratch directories, whole-file reads
// and writes, and a program run in a child process through the shell, with
// standard input from /dev/null and its standard output and error captured,
// so that tests can check what a process leaves behind when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

// Under a user-mode emulator (scripts/test-arm64.sh sets HUEMILL_EMULATOR),
// the emulator's own threads and address space meet a process or memory
// limit first: such a test would measure the emulator, not the program.
inline bool UnderEmulator()
{
    const char* emulator = std::getenv("HUEMILL_EMULATOR");
    return emulator != nullptr && *emulator != '\0';
}
#define HUEMILL_SKIP_UNDER_EMULATOR()                                                                 \
    do {                                                                                              \
        if (UnderEmulator())                                                                          \
            GTEST_SKIP() << "under an emulator, whose own threads and memory the limit binds first"; \
    } while (0)

struct ChildResult {
    int status = -1;   // exit status; -1 when the shell gave none
    std::string out;   // standard output (also standard error when merged)
    std::string err;   // standard error, empty when merged
};

struct ChildOptions {
    std::optional<std::string> debug;  // DEBUG's value; unset when empty
    bool mergeErrors = false;          // standard error into the same file
    std::string tracePrefix;           // e.g. "strace -o trace.txt -e trace=write"
    std::filesystem::path captureDir;  // where the capture files go; the run's directory when empty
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

// The known size is read in one piece (the fault tests read large maps
// many times); anything past it, or a file of no known size, streams after.
inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::string bytes(error ? 0 : size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    std::ostringstream rest;
    rest << file.rdbuf();
    return bytes + rest.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the test scratch root, removed with it (or by the
// suite's next clean, if the test is killed). Owner write and search
// permission are given back first, so a test may leave read-only files and
// folders in it.
struct TemporaryDirectory {
    std::filesystem::path path;
    explicit TemporaryDirectory(const std::string& prefix = "test") : path(NewScratchDirectory(prefix)) {}
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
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
    const std::filesystem::path capture = options.captureDir.empty() ? directory : options.captureDir;
    const std::filesystem::path out = capture / "out.bin", err = capture / "err.bin",
                                status = capture / "status.txt";
    command += " </dev/null >" + ShellQuote(out.string());
    command += options.mergeErrors ? " 2>&1" : " 2>" + ShellQuote(err.string());
    command += "; echo $? >" + ShellQuote(status.string());
    ChildResult result;
    if (std::system(command.c_str()) != 0)
        return result;
    std::istringstream(ReadWholeFile(status)) >> result.status;
    result.out = ReadWholeFile(out);
    if (!options.mergeErrors)
        result.err = ReadWholeFile(err);
    std::error_code ignored;
    for (const auto& file : {out, err, status})
        std::filesystem::remove(file, ignored);
    return result;
}

inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options = {})
{
    TemporaryDirectory directory;
    return RunChildIn(directory.path, program, args, options);
}
