// The console's control events on Windows (Ctrl-C, Ctrl-Break, a closed
// window). From the first call on they end the process as console programs
// end on them (STATUS_CONTROL_C_EXIT), after the screen's final paint and
// with every named temporary removed. An event the process ignores stays
// ignored. Internal to the Windows platform files.
#pragma once

void ConsoleControlInstall();
