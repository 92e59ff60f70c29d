// UTF-8 inside, UTF-16 at the Windows API: the conversions, and the
// system's text for an error code. Internal to the Windows platform files.
#pragma once

#include <string>
#include <string_view>

// The UTF-16 form of a UTF-8 text; invalid bytes become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

// The UTF-8 form of a UTF-16 text. False when it holds an unpaired
// surrogate, which no UTF-8 name could give back.
bool Utf8FromWide(std::wstring_view text, std::string& utf8);

// The same, with an unpaired surrogate given as U+FFFD.
std::string Utf8FromWideLossy(std::wstring_view text);

// The system's one-line text for a GetLastError code, without the final
// full stop and line end.
std::string WindowsErrorText(unsigned long error);

// True when the last part of a path is one of the names Windows gives to a
// device in every folder (CON, NUL, COM1, CONIN$, ... whatever follows a
// dot), or the path is in the device namespace (\\.\): such a name is "a
// device name, not a file", and nothing ever opens it.
bool IsDeviceName(std::string_view path);

// Folder search on Windows, as the system compares names: letters of every
// script without case (CompareStringOrdinal's rule), '?' one character (a
// surrogate pair too), '*' any run. The folded form is the same for names
// that compare equal.
bool WindowsWildcardMatch(std::string_view pattern, std::string_view name);
std::string WindowsFoldedName(std::string_view name);

// The errno of the last write to standard output that failed in the
// programs' stdio calls (console_text_win.cpp), or 0: the stream itself
// forgets it, and the check at exit names it.
extern int standardOutputWriteErrno;
