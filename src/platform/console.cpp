// Console bytes through standard output's descriptor, 1 on every system. On
// Windows it is the C run-time's descriptor in text mode, so a message's
// "\n" reaches the console or file as CR LF as Windows programs write it.
#include "platform/console.h"

#include "platform/write_all.h"

namespace {
constexpr int kStandardOutputDescriptor = 1;
}

void ConsolePutByte(uint8_t byte)
{
    WriteAll(kStandardOutputDescriptor, &byte, 1);
}
