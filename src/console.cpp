#include "console.hpp"

#include <cstdio>

namespace quarnel::console {

namespace {
// Failed writes are ignored: there is nobody left to tell.
void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}
}  // namespace

void out(std::string_view text) { write(stdout, text); }

void err(std::string_view text) {
  std::fflush(stdout);
  write(stderr, text);
}

void flush() { std::fflush(stdout); }

}  // namespace quarnel::console
