#pragma once
// The command line: Args, and help, version and usage errors rendered from the option table
// (option_table.hpp).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/target.hpp"
#include "console/style.hpp"
#include "pattern/pattern.hpp"

namespace quarnel {

// Where a value was written on the command line: words[word] from byte offset to its end.
struct WordPart {
  std::size_t word = 0;
  std::size_t offset = 0;
};

struct Args {
  Target target;
  std::optional<std::string> fingerprint;
  std::string username;
  // Always on the heap, so that moving Args leaves no copy behind in the object moved from.
  std::string password;
  std::string subsystem = "sftp";
  std::optional<std::string> prefix;
  std::optional<Pattern> regex;
  bool actually_delete_files = false;
  std::optional<WordPart> password_at;  // for blank_password
};

// What ends the process instead of a parsed command line: help, version or a usage error.
struct ParseOutcome {
  enum class Stream { Stdout, Stderr };

  Stream stream = Stream::Stderr;
  std::string text;     // complete, with its final newline
  int exit_status = 2;  // 0 for help and version, 2 for usage errors
};

// The whole decision without side effects: words are the process's words (argv[0] first);
// env decides colouring. Returns Args, or the text to print and the status to exit with.
std::variant<Args, ParseOutcome> parse_words(const std::vector<std::string>& words,
                                             const ConsoleEnvironment& env);

// Parses the process's words (argv[0] first). Prints help or version and exits 0, or prints a
// usage error and exits 2; returns only a complete Args.
Args parse_args(const std::vector<std::string>& words);

// Once the words are parsed, the password stays in args only: its bytes are wiped in the words
// and overwritten with spaces in the process's own argument memory (argv, what ps and
// /proc/PID/cmdline show; on Windows also the command line GetCommandLineW returns), the option
// in front of it left as it was. words are the copy of argv that parse_args was given.
void blank_password(const Args& args, std::vector<std::string>& words, std::span<char*> argv);

// Jaro similarity of two UTF-8 texts, by code point: 1 for equal texts, 0 for nothing in common.
// An ill-formed subpart counts as one U+FFFD.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace quarnel
