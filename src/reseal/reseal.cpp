#include "reseal/reseal.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <span>
#include <system_error>
#include <thread>

#include "pathutil/pathutil.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "reseal/crc32.h"

int32_t OptionIndex = 1;
const char* OptionCursor = nullptr;
const char* OptionText = nullptr;
const char* SwitchChars = "-/";

std::vector<std::string> FileList;
bool runFailed = false;

namespace {

// Large enough that the read calls cost little beside the copy, small enough
// to stay in the processor's cache between the read and the checksum.
constexpr int64_t kReadChunk = int64_t{256} << 10;

constexpr int64_t kChecksumSize = 4;
constexpr size_t kPageSize = 4096;

void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int EndScan()
{
    OptionCursor = nullptr;
    OptionText = nullptr;
    return 0;
}

}  // namespace

void ResetReseal()
{
    OptionIndex = 1;
    OptionCursor = nullptr;
    OptionText = nullptr;
    SwitchChars = "-/";
    FileList.clear();
    runFailed = false;
}

void PrintBanner() { Print("Map CRC Correction Tool   version " HUEMILL_VERSION "\n"); }

void PrintUsage()
{
    Print("Usage:\n");
    Print("  RESEAL map1 map2 (wild cards ok)\n");
    std::exit(0);
}

void FatalExit(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    Print(message);  // as plain text: a '%' in an argument stays as it is
    std::exit(1);
}

int ScanOption(int argc, const char* const* argv, const char* options)
{
    if (OptionIndex >= argc)
        return EndScan();
    if (OptionCursor == nullptr) {
        const char* argument = argv[OptionIndex];
        if (argument == nullptr)
            return EndScan();
        OptionText = argument;
        if (argument[0] == '\0' || std::strchr(SwitchChars, argument[0]) == nullptr) {
            ++OptionIndex;
            return 1;
        }
        OptionCursor = argument + 1;
    }
    const auto option = static_cast<unsigned char>(*OptionCursor++);
    if (option == '\0') {
        // A switch character alone: the arguments after it are never looked at.
        ++OptionIndex;
        return EndScan();
    }
    const std::string_view declared = options;
    const size_t known = option == ':' ? std::string_view::npos : declared.find(static_cast<char>(option));
    if (known == std::string_view::npos)
        return 2;
    if (known + 1 < declared.size() && declared[known + 1] == ':') {
        if (*OptionCursor == '\0') {
            ++OptionIndex;
            if (OptionIndex >= argc)
                return 2;
            OptionCursor = argv[OptionIndex];
        }
        ++OptionIndex;
        OptionText = OptionCursor;
        OptionCursor = nullptr;
        return option;
    }
    if (*OptionCursor == '\0') {
        ++OptionIndex;
        OptionCursor = nullptr;
    }
    return option;
}

void ScanArguments(int argc, const char* const* argv)
{
    for (;;) {
        switch (ScanOption(argc, argv, "")) {
        case 0:
            return;
        case 1:
            ExpandPattern(OptionText);
            break;
        case 2:
            FatalExit("Invalid argument: %s", OptionText);
        default:
            break;  // no option is declared, so none can come back
        }
    }
}

bool ExpandPattern(std::string_view pattern)
{
    std::string searched(pattern);
    ReplaceExtension(searched, ".MAP");
    const PathParts parts = SplitPath(pattern);
    const std::string prefix = BuildPath(parts.drive, parts.dir);

    FileSearch search;
    if (!FindFirst(searched, search)) {
        Print(pattern);
        Print(" not found\n");
        runFailed = true;
        return false;
    }
    do {
        AppendFile(prefix + search.name);
    } while (FindNext(search));
    FindEnd(search);
    return true;
}

void AppendFile(std::string_view path) { FileList.emplace_back(path); }

namespace {

const char* const kLengthChanged = "the file changed length while it was read";

// A page-aligned buffer: the kernel copies into one several times faster
// than into a misaligned one.
struct ReadBuffer {
    std::vector<uint8_t> storage;
    std::span<uint8_t> bytes;
};

void Allocate(ReadBuffer& buffer, size_t size)
{
    buffer.storage.assign(size + kPageSize, 0);
    void* aligned = buffer.storage.data();
    size_t space = buffer.storage.size();
    std::align(kPageSize, size, aligned, space);
    buffer.bytes = {static_cast<uint8_t*>(aligned), size};
}

// The CRC of length bytes from offset, read chunk by chunk into one buffer.
bool ChecksumRange(const OpenFile& file, int64_t offset, int64_t length, uint32_t& crc,
                   std::string& reason)
{
    ReadBuffer buffer;
    Allocate(buffer, static_cast<size_t>(std::min(length, kReadChunk)));
    crc = 0;
    for (int64_t done = 0; done < length;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(kReadChunk, length - done));
        const std::span<uint8_t> chunk = buffer.bytes.first(want);
        const int64_t got = FileReadAt(file, offset + done, chunk, reason);
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) != want) {
            reason = kLengthChanged;
            return false;
        }
        crc = Crc32Extend(crc, chunk);
        done += got;
    }
    return true;
}

// A large payload is read as a few consecutive parts, each on a thread of
// its own with its own buffer, and their CRCs are joined. Each part costs a
// copy from the page cache and a checksum, and the parts overlap; a single
// reader handing chunks to a checksum thread is no faster, as every chunk
// then crosses between processor caches.
constexpr int64_t kPartsFrom = int64_t{64} << 20;
constexpr unsigned kMostParts = 4;
constexpr int64_t kPartAlignment = int64_t{1} << 20;

struct Part {
    int64_t offset = 0;
    int64_t length = 0;
    uint32_t crc = 0;
    bool ok = false;
    std::string reason;
};

bool ChecksumPayload(const OpenFile& file, int64_t payload, uint32_t& crc, std::string& reason)
{
    const unsigned partCount =
        payload < kPartsFrom ? 1u : std::min(kMostParts, CpuThreadCount());
    if (partCount <= 1)
        return ChecksumRange(file, 0, payload, crc, reason);

    // Parts of whole MiB; the last takes whatever is left, so every byte is in one.
    const int64_t share =
        ((payload + partCount - 1) / partCount + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    std::vector<Part> parts;
    for (int64_t offset = 0; offset < payload; offset += share) {
        Part& part = parts.emplace_back();
        part.offset = offset;
        part.length = parts.size() == partCount ? payload - offset : std::min(share, payload - offset);
        if (parts.size() == partCount)
            break;
    }

    auto run = [&file](Part& part) {
        part.ok = ChecksumRange(file, part.offset, part.length, part.crc, part.reason);
    };
    std::vector<std::thread> threads;
    std::vector<Part*> leftOver;  // parts no thread could be started for
    for (size_t i = 1; i < parts.size(); ++i) {
        try {
            threads.emplace_back(run, std::ref(parts[i]));
        } catch (const std::system_error&) {
            leftOver.push_back(&parts[i]);
        }
    }
    run(parts[0]);
    for (Part* part : leftOver)
        run(*part);
    for (std::thread& thread : threads)
        thread.join();

    crc = 0;
    for (const Part& part : parts) {
        if (!part.ok) {
            reason = part.reason;
            return false;
        }
        crc = Crc32Combine(crc, part.crc, part.length);
    }
    return true;
}

}  // namespace

bool RepairFile(std::string_view path, std::string& reason)
{
    OpenFile file;
    if (!FileOpenForUpdate(path, file, reason))
        return false;
    const int64_t length = FileLength(file, reason);
    if (length < 0)
        return false;
    if (length <= kChecksumSize) {
        reason = "too short to hold a checksum (" + std::to_string(length) + " bytes)";
        return false;
    }
    const int64_t payload = length - kChecksumSize;

    uint32_t crc = 0;
    if (!ChecksumPayload(file, payload, crc, reason))
        return false;

    const int64_t lengthAfter = FileLength(file, reason);
    if (lengthAfter < 0)
        return false;
    if (lengthAfter != length) {
        reason = kLengthChanged;
        return false;
    }

    const uint8_t trailer[kChecksumSize] = {
        static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    if (!FileWriteAt(file, payload, trailer, reason))
        return false;
    return FileClose(file, reason);
}

bool RepairChecksum(const std::string& path)
{
    Print(path);
    Print(": ");
    std::string reason;
    if (!RepairFile(path, reason)) {
        Print(reason);
        Print("\n");
        runFailed = true;
        return false;
    }
    Print("CRC fixed.\n");
    return true;
}

int ResealMain(int argc, const char* const* argv)
{
    PrintBanner();
    if (argc < 2)
        PrintUsage();
    ScanArguments(argc, argv);
    for (const std::string& path : FileList)
        RepairChecksum(path);
    std::fflush(stdout);
    return runFailed ? 1 : 0;
}
