// zlib streams for "zlib" and "zlib@openssh.com" (RFC 4253 section 6.2; OpenSSH PROTOCOL 2.1).
#include "ssh/compression.hpp"

#include <zlib.h>

#include <string>

#include "ssh/errors.hpp"

namespace quarnel::ssh {

namespace {

// The level OpenSSH uses; any level interoperates.
constexpr int level = 6;

std::string zlib_text(const z_stream& s, int status, const char* fallback) {
  std::string text = s.msg != nullptr ? s.msg : fallback;
  return "\"" + text + " (zlib status " + std::to_string(status) + ")\"";
}

// Grows out so that at least `room` bytes are free past `used`, keeping its capacity between calls.
std::uint8_t* make_room(wire::Bytes& out, std::size_t used, std::size_t room) {
  if (out.size() < used + room) out.resize(used + room);
  return out.data() + used;
}

}  // namespace

Deflater::Deflater() : stream_(new z_stream{}) {
  if (int status = deflateInit(stream_, level); status != Z_OK) {
    delete stream_;
    throw error(Kind::Compress,
                "\"deflateInit failed (zlib status " + std::to_string(status) + ")\"");
  }
}

Deflater::~Deflater() {
  deflateEnd(stream_);
  delete stream_;
}

void Deflater::compress(wire::ByteView in, wire::Bytes& out) {
  std::size_t used = 0;
  if (in.empty()) {  // zlib reports no progress for an empty flush; send nothing
    out.clear();
    return;
  }
  stream_->next_in = const_cast<Bytef*>(in.data());
  stream_->avail_in = static_cast<uInt>(in.size());
  // Z_PARTIAL_FLUSH leaves every byte of this payload decodable by the peer now, as the SSH
  // stream requires; output is complete when deflate stops short of filling the buffer.
  do {
    std::size_t room = deflateBound(stream_, stream_->avail_in) + 64;
    stream_->next_out = make_room(out, used, room);
    stream_->avail_out = static_cast<uInt>(room);
    int status = deflate(stream_, Z_PARTIAL_FLUSH);
    if (status == Z_BUF_ERROR && stream_->avail_in == 0) break;  // nothing left to flush
    if (status != Z_OK) throw error(Kind::Compress, zlib_text(*stream_, status, "deflate failed"));
    used += room - stream_->avail_out;
  } while (stream_->avail_out == 0);
  out.resize(used);
}

Inflater::Inflater() : stream_(new z_stream{}) {
  if (int status = inflateInit(stream_); status != Z_OK) {
    delete stream_;
    throw error(Kind::Decompress,
                "\"inflateInit failed (zlib status " + std::to_string(status) + ")\"");
  }
}

Inflater::~Inflater() {
  inflateEnd(stream_);
  delete stream_;
}

// Output is produced in steps and never beyond limit + 1 bytes, so a small packet that inflates
// to gigabytes fails after limit bytes instead of exhausting memory.
void Inflater::decompress(wire::ByteView in, wire::Bytes& out, std::size_t limit) {
  constexpr std::size_t step = std::size_t{16} * 1024;
  std::size_t used = 0;
  stream_->next_in = const_cast<Bytef*>(in.data());
  stream_->avail_in = static_cast<uInt>(in.size());
  while (true) {
    std::size_t room = std::min(step, limit + 1 - used);
    stream_->next_out = make_room(out, used, room);
    stream_->avail_out = static_cast<uInt>(room);
    int status = inflate(stream_, Z_PARTIAL_FLUSH);
    used += room - stream_->avail_out;
    if (used > limit)
      throw error(Kind::Decompress,
                  "\"decompressed payload exceeds " + std::to_string(limit) + " bytes\"");
    if (status == Z_BUF_ERROR ||
        (status == Z_OK && stream_->avail_in == 0 && stream_->avail_out != 0))
      break;
    if (status != Z_OK)
      throw error(Kind::Decompress, zlib_text(*stream_, status, "inflate failed"));
  }
  out.resize(used);
}

}  // namespace quarnel::ssh
