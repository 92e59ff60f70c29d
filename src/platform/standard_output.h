// Standard output as a tool's result, checked as coreutils check it: a tool
// whose output could not be written says so and fails, even when every file
// it wrote is fine.
#pragma once

// Called first in main, before anything is opened or written. A standard
// descriptor (0, 1, 2) that is closed gets /dev/null in its place, opened
// the wrong way round (without /dev/null, the root folder), so that writing
// to a closed standard output (or reading a closed standard input) still
// fails (EBADF): no file the tool opens later takes its number and receives
// its messages. Registers the check that runs at exit, after every exit
// handler registered later (the screen's final paint among them): the
// standard output stream is flushed and closed, and if anything written to
// standard output failed, "<program>: cannot write to standard output:
// <reason>" goes to standard error and the exit status becomes 1.
void StandardOutputGuard(const char* program);


// A write to standard output's descriptor outside the stream (the screen's
// own writes to the terminal) that failed with error (errno's value): the
// check at exit counts it as a failed write of standard output, the first
// such error its reason. Safe from any thread.
void StandardOutputWriteFailed(int error);

// True when standard error is a terminal: text written there is acted on
// (escape sequences), so a name from outside is shown with its control
// bytes masked.
bool StandardErrorIsTerminal();

// True when standard output is a terminal rather than a file or a pipe.
bool StandardOutputIsTerminal();
