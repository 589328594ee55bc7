#pragma once

#include <string_view>

// Gives descriptor 2 a non-blocking description of its own (when it is a
// pipe or a terminal) for the rest of the run, so that no library's write
// to a full standard error can hold up the board either; the description
// the shell or the supervisor shares stays as it was. Call first in main().
void keep_standard_error_from_waiting();

// Writes one line to standard error (an error, for the journal) and ends
// the process with status 101.
// No write here or below ever waits: a line that a full pipe, terminal or
// socket cannot take at once is dropped, and once the stream takes lines
// again a line on standard error says how many were lost.
[[noreturn]] void fatal(std::string_view message);

// fatal() with SDL's (or SDL_ttf's) current error text after the step:
// "<step>: <SDL_GetError()>". Some refusals leave that text empty; the
// message then says so and, when given, what was being done (`doing`,
// never any of the text being drawn).
[[noreturn]] void fatal_sdl(std::string_view step, std::string_view doing = {});

// Writes a failure's line to standard error without ending the process,
// for a thread that cannot end it itself. From then on the run ends with
// status 101, whatever else happens: see failure_reported().
void report_failure(std::string_view message);
bool failure_reported();

// How much a line on standard error matters, as syslog counts it. When
// standard error is the journal (JOURNAL_STREAM names its device and
// inode), each line starts with "<N>" so that the journal files it at that
// priority; otherwise lines are written as they are.
enum class Priority { error = 3, warning = 4, info = 6 };

// Writes one line to standard error; the process goes on. Most such lines
// are warnings (a failed refresh, a skipped key); a recovery is `info`.
void error_line(std::string_view message, Priority priority = Priority::warning);

// True when standard error is the journal's stream.
bool stderr_is_journal();
// True when standard output is the journal's stream (JOURNAL_STREAM names
// its device and inode).
bool stdout_is_journal();

// Writes one whole line to standard output and flushes it, so a pipe or a
// log sees each line as soon as it is written. When standard output is the
// journal, the line starts with "<7>": the journal files it at debug. A reader that has gone or a
// failed write does not stop the board: the line is dropped.
void progress_line(std::string_view line);
