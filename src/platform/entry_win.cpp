// The programs' entry on Windows: the command line comes as UTF-16 and goes
// on as UTF-8, so names outside the ANSI code page reach the tools whole.
// Linked into the programs only (with -municode), in front of their main.
#include <string>
#include <vector>

#include "platform/wide_win.h"

int main(int argc, char** argv);

int wmain(int argc, wchar_t** wideArguments)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8FromWideLossy(wideArguments[i]));  // an unpaired surrogate names no file
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    return main(argc, pointers.data());
#pragma GCC diagnostic pop
}
