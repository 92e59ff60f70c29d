// What reseal owes standard error when standard output is not a terminal:
// each failure line of its output again, behind "reseal: ", with control
// characters masked. Everything but the banner, the usage text and
// "CRC fixed." lines is a failure; an invalid switch ends the output
// without a line end.
#pragma once

#include <sstream>
#include <string>

#include "pathutil/pathutil.h"
#include "reseal/reseal.h"

inline std::string FailureLinesOf(const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    std::string errors;
    while (std::getline(lines, line)) {
        if (line.starts_with("Map CRC Correction Tool") || line == "Usage:" || line.starts_with("  RESEAL ") ||
            line.ends_with(": CRC fixed."))
            continue;
        errors += "reseal: " + ShownName(line) + "\n";
    }
    return errors;
}
