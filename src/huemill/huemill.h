// The palette lookup table builder: reads gamma.dat and gloam.pal from the
// current directory and writes trans.tlu and the seven .plu shade tables there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern int32_t nTranslucency;

// A decimal value as the command line gives it: leading white space, one
// optional sign, digits up to the first non-digit; value * 10 + digit
// wraps in 32 bits, and no digits give 0.
int32_t ParseValue(std::string_view text);

// True when exactly size bytes were read from the start of the file;
// otherwise false, with a one-line cause in *reason when given.
bool LoadFile(const char* name, uint8_t* buffer, int32_t size, std::string* reason = nullptr);

// True when the file was created or cut to length 0 and all size bytes were
// written; otherwise false, with a one-line reason in *reason when given.
// A read-only file is left unchanged.
bool SaveFile(const char* name, const uint8_t* buffer, int32_t size, std::string* reason = nullptr);

// The whole run; the process's exit status.
int HuemillMain(int argc, char** argv);
