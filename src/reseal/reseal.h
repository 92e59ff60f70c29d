// The map checksum tool: its option scanner, the expansion of each pattern
// into the list of map files, and the repair of each file's trailing CRC-32
// (the payload's CRC, least significant byte first, in the last four bytes).
// Text goes to standard output. ResealMain is the whole program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The option scanner's state; only ScanOption writes it.
extern int32_t OptionIndex;         // next argument to examine; starts at 1
extern const char* OptionCursor;    // next character inside a switch argument, or null
extern const char* OptionText;      // the text that goes with ScanOption's last result
extern const char* SwitchChars;     // characters that open a switch argument: "-/"

// The full paths of the map files to repair, in the order found; a path may repeat.
extern std::vector<std::string> FileList;

// Set when a pattern matched nothing or a file could not be repaired.
extern bool runFailed;

// Back to the start state: scanner at argument 1, empty list, no failure.
void ResetReseal();

void PrintBanner();

// The usage text, then exit status 0.
[[noreturn]] void PrintUsage();

// The formatted message, no line end, then exit status 1. Any length.
[[noreturn]] void FatalExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 0: scan over (OptionText null); 1: a plain argument in OptionText;
// 2: an invalid option or a missing value (OptionText the switch argument);
// else a valid option character. In options, a character followed by ':'
// takes a value. A switch character alone ends the scan.
int ScanOption(int argc, const char* const* argv, const char* options);

// Expands every plain argument; an invalid switch ends the process.
void ScanArguments(int argc, const char* const* argv);

// Lists every regular file that matches the pattern with its extension
// replaced by ".MAP", behind the pattern's drive and directory as typed.
// Prints "<pattern> not found" and returns false when nothing matches.
bool ExpandPattern(std::string_view pattern);

void AppendFile(std::string_view path);

// Whether a run on one thread so far takes helper threads now: once it has
// lasted long enough to pay for starting them, and only while the maps left,
// at its pace so far, would take as long again (a run nearly done gains
// nothing from threads it must first start). `done` maps took `elapsedUs`.
bool HelpersPay(int64_t elapsedUs, size_t done, size_t left);

// Rewrites the last four bytes of each file with the CRC-32 of the rest,
// reporting "<path>: CRC fixed." or "<path>: <reason>" in list order, each
// line once that map's trailer is written and checked. Maps are repaired on
// one thread or several, in any order: a repair is idempotent, so a run
// stopped at any point leaves every map as it was or repaired, and a second
// run gives the same bytes. A map named twice is repaired twice, never by
// two threads at once. A file that cannot be repaired is left exactly as it
// was, unless another process changes it during the repair ("the file
// changed while it was repaired"), which counts as a failure. When standard
// output is not a terminal, each failure line goes to standard error too.
void RepairFiles(const std::vector<std::string>& paths);

// The program: banner, scan, repairs. Returns the exit status.
int ResealMain(int argc, const char* const* argv);
