// parse_words on arbitrary words (the input cut at NUL bytes; the first word is argv[0]), with
// and without colour. Invariants: an outcome's text ends with a newline and its status is 0 for
// stdout and 2 for stderr.

#include <cstdlib>

#include "cli/command_line.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  fuzz::Input input(data, size);
  ConsoleEnvironment env;
  env.stdout_is_terminal = env.stderr_is_terminal = input.byte() & 1;
  auto words = fuzz::split_words(input.rest());
  auto result = parse_words(words, env);
  if (auto* outcome = std::get_if<ParseOutcome>(&result)) {
    if (outcome->text.empty() || outcome->text.back() != '\n') std::abort();
    bool to_stdout = outcome->stream == ParseOutcome::Stream::Stdout;
    if (outcome->exit_status != (to_stdout ? 0 : 2)) std::abort();
  }
  return 0;
}
