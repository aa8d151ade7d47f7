#include "ssh/ident.hpp"

#include "ssh/errors.hpp"

namespace quarnel::ssh {

std::size_t IdentReader::feed(wire::ByteView bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !ident_) {
    char c = static_cast<char>(bytes[used++]);
    if (c != '\n') {
      // No text line holds a NUL: these are binary bytes, most likely the peer's first packet
      // after an identification this reader did not recognise. Waiting for a line end that
      // never comes would hang both sides.
      if (c == '\0') throw error(Kind::Version);
      line_.push_back(c);
      if (line_.size() >= max_line) throw error(Kind::Version);
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() >= 8 && line_.starts_with("SSH-2.0-")) {
      ident_ = std::move(line_);
    } else {
      skipped_bytes_ += line_.size() + 1;
      if (++skipped_lines_ > max_skipped_lines || skipped_bytes_ > max_skipped_bytes)
        throw error(Kind::Version);
    }
    line_.clear();
  }
  return used;
}

}  // namespace quarnel::ssh
