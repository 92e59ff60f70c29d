#include "platform/console.h"

#include <unistd.h>

#include "platform/write_all.h"

void ConsolePutByte(uint8_t byte)
{
    WriteAll(STDOUT_FILENO, &byte, 1);
}
