// Whether standard error is the console, on Windows.
#include "platform/standard_output.h"

#include <io.h>

bool StandardErrorIsTerminal() { return _isatty(2) != 0; }
