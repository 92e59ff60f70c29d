// Fatal errors through one replaceable handler; only the first report of a
// process reaches it.
//
// The default handler writes "<file> (<line>): <message>" and a newline on the
// debug channel, the same text without newline on buffered standard output,
// and ends the process with status 1 (exit() flushes standard output, so the
// channel's copy comes first).
//
// SetErrorHandler(nullptr) stands for DefaultErrorHandler: the slot is never
// empty.
#pragma once

#include <cstdint>

struct ErrorRecord {
    const char* file;     // the caller's text, not copied
    int32_t line;
    const char* message;  // the caller's text, not copied
    int32_t severity;     // passed through; the default handler ignores it
    uint8_t flag;         // always 0
};

// The record lives only while the handler runs.
using ErrorHandler = bool (*)(const ErrorRecord* record);

// 0 at start, 1 from the first ReportError on; never cleared.
extern uint8_t errorRaised;

// Installs handler (null: DefaultErrorHandler); returns the one it replaces.
ErrorHandler SetErrorHandler(ErrorHandler handler);
// False when a report was made before in this process (also from inside a
// handler), without calling the handler; otherwise the handler's answer.
bool ReportError(const char* file, int32_t line, const char* message, int32_t severity);
// Prints on the debug channel and standard output, then exits with status 1.
[[noreturn]] bool DefaultErrorHandler(const ErrorRecord* record);
