/*
 * Lets one report per process through to a replaceable handler: ReportError latches errorRaised,
 * packs its arguments into a record on its own stack and calls the handler that SetErrorHandler
 * last put in the slot.
 */
#include "diag/error.h"

#include <cstdio>
#include <cstdlib>

#include "diag/debug.h"

uint8_t errorRaised;

namespace {

ErrorHandler installedHandler = DefaultErrorHandler;

}  // namespace

ErrorHandler SetErrorHandler(ErrorHandler handler)
{
    ErrorHandler previous = installedHandler;
    installedHandler = handler != nullptr ? handler : DefaultErrorHandler;
    return previous;
}

bool ReportError(const char* file, int32_t line, const char* message, int32_t severity)
{
    // Set before the handler runs, so a report from inside it is dropped too.
    if (errorRaised != 0)
        return false;
    errorRaised = 1;
    const ErrorRecord record{file, line, message, severity, 0};
    // With the default handler this call does not return, as that one exits.
    return installedHandler(&record);
}

bool DefaultErrorHandler(const ErrorRecord* record)
{
    const int line = static_cast<int>(record->line);
    DebugPrint("%s (%i): %s\n", record->file, line, record->message);
    std::printf("%s (%i): %s", record->file, line, record->message);
    std::exit(1);
}
