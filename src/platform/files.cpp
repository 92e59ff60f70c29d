#include "platform/files.h"

// Placeholder until the file system layer lands.
int64_t FileLoad(std::string_view, std::span<uint8_t>) { return -1; }
bool FileSave(std::string_view, std::span<const uint8_t>, std::string& reason)
{
    reason = "not implemented";
    return false;
}
