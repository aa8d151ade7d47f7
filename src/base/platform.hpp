#pragma once
// What the program asks of the operating system in a different way on Linux and on Windows; one
// source file per system (platform_posix.cpp, platform_windows.cpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {

enum class StdStream { Out, Err };

// Readies the process before anything is written.
void prepare_process();

// The process's words, argv[0] first, as UTF-8 (a word that is not valid text stays invalid UTF-8).
std::vector<std::string> command_line_words(int argc, char** argv);

// Overwrites secret with spaces where it stands in word `word` of the operating system's own copy
// of the command line, when that copy is not argv (Windows); nothing where argv is that copy.
void blank_command_line(std::size_t word, std::string_view secret);

// Whether the stream is a terminal that shows ANSI SGR sequences.
bool is_terminal(StdStream stream);

// The width in columns of the terminal that the stream writes to; 0 when it is none or does not
// say.
std::size_t terminal_columns(StdStream stream);

// A transient text at the cursor of a terminal: draws text, which takes `columns` and fits before
// the line's last column, clears the rest of the line and puts the cursor back where the text
// starts. ECMA-48 sequences on Linux; the console's own calls on Windows, where every console has
// them (Wine's does not apply sequences to what it shows).
void draw_at_cursor(StdStream stream, std::string_view text, std::size_t columns);
// Clears the cursor's line from the cursor on; the cursor stays.
void clear_to_line_end(StdStream stream);

// Has `action` called when Ctrl+C interrupts the process, which then ends as it would have without
// it: killed by SIGINT on Linux, with status STATUS_CONTROL_C_EXIT on Windows. Nothing changes
// where the process was started with the interrupt ignored. `action` runs in a signal handler
// (Linux) or on a thread of its own (Windows), at any point of the job: it may only read atomics
// and write.
void call_on_interrupt(void (*action)());

// Writes all of text to the stream, unbuffered; returns 0, or the operating system's error number
// of the failed write.
int write_all(StdStream stream, std::string_view text);

// The operating system's text for one of its error numbers.
std::string os_error_text(int code);

// The kind word of one of its error numbers: ConnectionRefused, BrokenPipe, ..., Uncategorized.
const char* os_error_kind(int code);

}  // namespace quarnel::platform
