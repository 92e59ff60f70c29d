// Windows test support: scratch folders, file attributes, and a program run
// in a child process with its standard output and error captured in files.
#pragma once

// windows.h declares a function OpenFile; the files layer's is a struct.
#define OpenFile WindowsOpenFile
#include <windows.h>
#undef OpenFile

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void AddAttributes(const std::filesystem::path& path, DWORD attributes)
{
    SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | attributes);
}

inline bool HasAttributes(const std::filesystem::path& path, DWORD attributes)
{
    const DWORD present = GetFileAttributesW(path.c_str());
    return present != INVALID_FILE_ATTRIBUTES && (present & attributes) == attributes;
}

// A fresh folder under the temporary folder, removed with all it holds at
// the end; attributes that would stop its removal are cleared first, and a
// removal that still fails fails the test (nothing is left in the prefix).
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
    {
        std::random_device entropy;
        do
            path = std::filesystem::temp_directory_path() / ("wintest-" + std::to_string(entropy()));
        while (!std::filesystem::create_directory(path));
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code removal;
        std::filesystem::remove_all(path, removal);
        if (removal || std::filesystem::exists(path))
            ADD_FAILURE() << "cannot remove the scratch folder " << path.string() << ": " << removal.message();
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// A handle that another program holds; share 0 locks everyone else out.
struct HeldFile {
    HANDLE handle;
    HeldFile(const std::filesystem::path& path, DWORD share)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr))
    {
    }
    ~HeldFile()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
};

struct ProgramRun {
    int status = -1;  // exit code; -1 when it did not start
    std::string out;  // standard output, bytes as written
    std::string err;
};

// One argument as the C run-time splits a command line: quoted, with the
// backslashes before a quote doubled.
inline std::wstring QuoteArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

inline HANDLE InheritableFile(const std::filesystem::path& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs program with args in folder; DEBUG is unset for the child, or set to debug.
// Standard output goes to output when given (the caller's inheritable handle,
// which it closes; run.out stays empty), else it is captured.
inline ProgramRun RunProgram(const std::filesystem::path& folder, const std::filesystem::path& program,
                             const std::vector<std::wstring>& args, DWORD timeoutMs = 60000,
                             const wchar_t* debug = nullptr, HANDLE output = nullptr)
{
    ProgramRun run;
    std::wstring commandLine = QuoteArgument(program.wstring());
    for (const std::wstring& arg : args)
        commandLine += L" " + QuoteArgument(arg);
    ScratchFolder capture;
    const auto outPath = capture.path / "out.bin", errPath = capture.path / "err.bin";
    HANDLE out = output != nullptr ? output : InheritableFile(outPath);
    HANDLE err = InheritableFile(errPath);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    wchar_t* oldDebug = _wgetenv(L"DEBUG");
    const std::wstring savedDebug = oldDebug != nullptr ? oldDebug : L"";
    SetEnvironmentVariableW(L"DEBUG", debug);
    // A start that Wine refuses (seen about once in a dozen whole suites
    // under load) is tried once more; a program that started is never rerun.
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.c_str(), &startup, &process);
    if (!started) {
        Sleep(200);
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                 &startup, &process);
    }
    SetEnvironmentVariableW(L"DEBUG", oldDebug != nullptr ? savedDebug.c_str() : nullptr);
    CloseHandle(in);
    if (output == nullptr)
        CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return run;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.status = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        run.status = -2;  // hung
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (output == nullptr)
        run.out = ReadBytes(outPath);
    run.err = ReadBytes(errPath);
    return run;
}
