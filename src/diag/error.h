// Fatal errors through one replaceable handler; only the first report of a
// process reaches it.
#pragma once

#include <cstdint>

struct ErrorRecord {
    const char* file;
    int32_t line;
    const char* message;
    int32_t severity;
    uint8_t flag;  // always 0
};

using ErrorHandler = bool (*)(const ErrorRecord* record);

extern uint8_t errorRaised;

ErrorHandler SetErrorHandler(ErrorHandler handler);
bool ReportError(const char* file, int32_t line, const char* message, int32_t severity);
// Prints on the debug channel and standard output, then exits with status 1.
bool DefaultErrorHandler(const ErrorRecord* record);
