// Where the table builders report their progress: one replaceable handler,
// called from the building thread only, with done = 0, 1, ..., total in
// order; an answer of false ends the table early. The program installs the
// status screen's meter; until a handler is installed the builders run
// quietly (the default answers done < total).
#pragma once

#include <cstdint>

using ProgressHandler = bool (*)(int32_t done, int32_t total);

// Installs handler (null: the quiet default); returns the one it replaces.
ProgressHandler SetProgressHandler(ProgressHandler handler);
// Passes one step to the installed handler and returns its answer.
bool TableProgress(int32_t done, int32_t total);
