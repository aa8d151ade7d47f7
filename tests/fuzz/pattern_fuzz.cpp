// The --regex compile path on arbitrary sources: translation, RE2 compilation and the limits.
// The input is the source, a NUL, then a text to match when the source compiles. Invariants: a
// rejection has a reason; the word-boundary matcher answers as RE2 does wherever RE2 is right,
// that is on a pattern without \b and \B, and on a text of ASCII only, whose word characters are
// RE2's too.

#include <algorithm>
#include <cstdlib>

#include "pattern/pattern.hpp"
#include "pattern/perl_classes.hpp"
#include "pattern/program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\0');
  std::string_view source = input.substr(0, cut);
  std::string_view text = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  auto compiled = compile_pattern(source);
  if (auto* pattern = std::get_if<Pattern>(&compiled)) {
    const bool found = pattern->matches(text);
    const re2::StringPiece piece(text.data(), text.size());
    if (pattern->word_boundaries) {
      const bool ascii =
          std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
      if (ascii && re2::RE2::PartialMatch(piece, *pattern->re) != found) std::abort();
    } else if (PatternVm(compile_program(*pattern->re, word_class())).matches(text) != found) {
      std::abort();
    }
  } else if (std::get<std::string>(compiled).empty()) {
    std::abort();
  }
  return 0;
}
