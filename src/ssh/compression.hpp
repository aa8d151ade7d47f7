#pragma once
// zlib compression of packet payloads (RFC 4253 section 6.2): one stream per direction that
// carries its dictionary from packet to packet, each packet ending with a partial flush.

#include <cstddef>

#include "wire/codec.hpp"

struct z_stream_s;

namespace quarnel::ssh {

class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // Replaces out with the compressed form of in. Throws a Compress error.
  void compress(wire::ByteView in, wire::Bytes& out);

 private:
  z_stream_s* stream_;
};

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // Replaces out with the decompressed form of in; more than limit bytes of output is an error.
  // Throws a Decompress error.
  void decompress(wire::ByteView in, wire::Bytes& out, std::size_t limit);

 private:
  z_stream_s* stream_;
};

}  // namespace quarnel::ssh
