/*
 * Discards debug output with a result of 0, while a reported error is printed on standard output
 * and, like a failed assertion, ends the process with status 1 without calling any handler.
 */
#include <cstdio>
#include <cstdlib>

#include "diag/debug.h"
#include "diag/error.h"

// Placeholder until the diagnostics land.
DebugChannel debugChannel;
uint8_t errorRaised;
int32_t DebugPrint(const char*, ...) { return 0; }
int32_t DebugPrintAt(int32_t, int32_t, const char*, ...) { return 0; }
void AssertFailed(const char*, const char*, int32_t) { std::exit(1); }
ErrorHandler SetErrorHandler(ErrorHandler handler) { return handler; }
bool ReportError(const char* file, int32_t line, const char* message, int32_t)
{
    std::printf("%s (%i): %s", file, static_cast<int>(line), message);
    std::exit(1);
}
bool DefaultErrorHandler(const ErrorRecord*) { std::exit(1); }
