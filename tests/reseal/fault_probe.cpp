// The map checksum tool with one fault injected where the environment
// variable FAULT says:
//   kill-after-read:N   SIGKILL once N payload bytes in all have been read
//   kill-before-write   SIGKILL just before a trailer is written
//   kill-after-write    SIGKILL just after a trailer is written
//   remove:NAME         NAME removed just before it is opened
//   directory:NAME      NAME replaced by an empty directory just before it is opened
//   grow:NAME           bytes appended to NAME after its first read
//   shrink:NAME         NAME cut to half its length after its first read
//   truncate:NAME       NAME cut to half its length just before its trailer is written
//   rename:NAME         a copy of NAME renamed over it after its first read
//   edit:NAME           byte 10 of NAME changed in place after its first read
//   append:NAME         bytes appended to NAME just after its trailer is written
// and with the thread counts forced where THREADS says WORKERS,LARGE,FROM:
// maps repaired by WORKERS threads (1: this thread alone), maps with a payload
// of FROM bytes or more read in parts on LARGE threads (-1 for the tool's
// own choice).
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/test_hooks.h"
#include "reseal/reseal.h"
#include "reseal/test_hooks.h"

namespace {

std::string action;
std::string target;
int64_t readLimit = 0;
std::atomic<int64_t> bytesRead{0};
std::atomic<bool> changed{false};

[[noreturn]] void Die()
{
    std::raise(SIGKILL);
    std::abort();
}

void ChangeOnce(const std::string& path)
{
    if (changed.exchange(true))
        return;
    namespace fs = std::filesystem;
    const fs::path host = HostPath(path);
    if (action == "remove") {
        fs::remove(host);
    } else if (action == "directory") {
        fs::remove(host);
        fs::create_directory(host);
    } else if (action == "grow" || action == "append") {
        std::ofstream(host, std::ios::binary | std::ios::app) << "grown";
    } else if (action == "shrink" || action == "truncate") {
        fs::resize_file(host, fs::file_size(host) / 2);
    } else if (action == "edit") {
        std::fstream file(host, std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        file.seekg(10);
        file.get(byte);
        file.seekp(10);
        file.put(static_cast<char>(~byte));
    } else if (action == "rename") {
        const fs::path copy = host.string() + ".copy";
        fs::copy_file(host, copy);
        fs::rename(copy, host);
    }
}

void Inject(FileEvent event, const std::string& path, int64_t bytes)
{
    switch (event) {
    case FileEvent::Opening:
        if ((action == "remove" || action == "directory") && path == target)
            ChangeOnce(path);
        break;
    case FileEvent::Read:
        if (action == "kill-after-read" && bytesRead.fetch_add(bytes) + bytes >= readLimit)
            Die();
        if ((action == "grow" || action == "shrink" || action == "rename" || action == "edit") &&
            path == target)
            ChangeOnce(path);
        break;
    case FileEvent::Writing:
        if (action == "kill-before-write")
            Die();
        if (action == "truncate" && path == target)
            ChangeOnce(path);
        break;
    case FileEvent::Written:
        if (action == "kill-after-write")
            Die();
        if (action == "append" && path == target)
            ChangeOnce(path);
        break;
    case FileEvent::Synced:
    case FileEvent::Renamed:
        break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* fault = std::getenv("FAULT")) {
        const std::string text = fault;
        const size_t colon = text.find(':');
        action = text.substr(0, colon);
        if (colon != std::string::npos)
            target = text.substr(colon + 1);
        if (action == "kill-after-read")
            readLimit = std::stoll(target);
        fileEventHook = Inject;
    }
    if (const char* threads = std::getenv("THREADS")) {
        const std::string text = threads;
        const size_t first = text.find(',');
        const size_t second = text.find(',', first + 1);
        repairThreads.workers = std::stoi(text.substr(0, first));
        repairThreads.largeMapThreads = std::stoi(text.substr(first + 1, second - first - 1));
        const int64_t from = std::stoll(text.substr(second + 1));
        if (from >= 0)
            repairThreads.partsFrom = from;
    }
    return ResealMain(argc, argv);
}
