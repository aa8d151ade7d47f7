#pragma once
// The command line: Args, the option table, help, version and usage errors.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "target.hpp"

namespace quarnel {

// A compiled match pattern and the text it was compiled from.
struct Pattern {
  std::string source;          // as typed on the command line
  std::unique_ptr<re2::RE2> re;  // compiled from the translated source

  // Unanchored search: does the pattern match anywhere in text?
  bool matches(std::string_view text) const;
};

struct Args {
  Target target;
  std::optional<std::string> fingerprint;
  std::string username;
  std::string password;
  std::string subsystem = "sftp";
  std::optional<std::string> prefix;
  std::optional<Pattern> regex;
  bool actually_delete_files = false;
};

// Parses the process's words (argv[0] first). Prints help or version and exits 0, or prints a
// usage error and exits 2; returns only a complete Args.
Args parse_args(const std::vector<std::string>& words);

}  // namespace quarnel
