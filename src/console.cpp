#include "console.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "error.hpp"

namespace quarnel::console {

namespace {

int stdout_failure = 0;  // errno of the first failed write to standard output; the job's thread only

void note_stdout_failure() {
  if (stdout_failure == 0) stdout_failure = errno != 0 ? errno : EIO;
}

void flush_stdout() {
  if (std::fflush(stdout) != 0) note_stdout_failure();
}

}  // namespace

void out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_stdout_failure();
}

void err(std::string_view text) {
  flush_stdout();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void flush() {
  flush_stdout();
  if (stdout_failure != 0) {
    const IoError io = IoError::from_errno(stdout_failure);
    throw Error("IO(" + io.debug() + ")", io.display());
  }
}

}  // namespace quarnel::console
