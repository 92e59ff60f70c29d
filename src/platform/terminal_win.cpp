// The presenter on Windows, for now: the screen is never shown on the
// console and every run writes the plain transcript.
#include "platform/textscreen.h"

bool presenterActive;
uint32_t presenterTicks;

void PresenterPaintIfDue() {}
void PresenterStart(int) {}
int PresenterFd() { return -1; }
void PresenterStop() { presenterActive = false; }
void PresenterPaint() {}
void PresenterGuarded(void (*change)()) { change(); }
void PresenterClearTerminal() {}
void PresenterHandOver() {}
void PresenterSetExitShape(uint8_t, uint8_t) {}
bool StandardOutputIsTerminal() { return false; }
bool TerminalSize(int, int32_t&, int32_t&) { return false; }
bool VideoTestAttachPseudoTerminal(int32_t, int32_t) { return false; }
std::string VideoTestTakeTerminalOutput() { return {}; }
