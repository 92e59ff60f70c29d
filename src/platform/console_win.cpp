// Console bytes on Windows: through standard output's C run-time descriptor,
// which is in text mode, so a message's "\n" reaches the console or file as
// CR LF as Windows programs write it.
#include "platform/console.h"

#include "platform/write_all.h"

void ConsolePutByte(uint8_t byte)
{
    WriteAll(1, &byte, 1);
}
