// The binary packet protocol (RFC 4253 section 6), sans I/O: framing, padding, sequence numbers
// and compression. Protection of the bytes is the PacketCipher's (packet_cipher.hpp).
#include "ssh/packet.hpp"

#include <algorithm>
#include <array>

#include "crypto/crypto.hpp"
#include "ssh/compression.hpp"
#include "ssh/errors.hpp"
#include "ssh/packet_cipher.hpp"

namespace quarnel::ssh {

namespace {

// Largest payload accepted after decompression: the same bound as a packet on the wire.
constexpr std::size_t max_inflated_payload = max_packet_length;

enum class Compression { None, Zlib, Delayed };

Compression compression_of(const std::string& name) {
  if (name == "none" || name.empty()) return Compression::None;
  if (name == "zlib") return Compression::Zlib;
  if (name == "zlib@openssh.com") return Compression::Delayed;
  throw Error::message("unsupported compression: " + name);
}

// Whether a direction compresses right now. "zlib" starts with the keys; "zlib@openssh.com"
// (OpenSSH PROTOCOL 2.1) once authentication has succeeded. Each NEWKEYS that enables it starts
// a fresh stream, as OpenSSH does.
template <typename Stream>
struct CompressionState {
  Compression mode = Compression::None;
  bool after_auth = false;
  std::unique_ptr<Stream> stream;

  void set(const std::string& name) {
    mode = compression_of(name);
    stream.reset();
    start_if_due();
  }
  void enable_delayed() {
    after_auth = true;
    if (!stream) start_if_due();
  }
  void start_if_due() {
    if (mode == Compression::Zlib || (mode == Compression::Delayed && after_auth))
      stream = std::make_unique<Stream>();
  }
};

// Random padding (RFC 4253 section 6) drawn from a block of generator output, refilled when it
// runs short: one generator call per packet would cost more than sealing a short packet. Every
// byte is handed out once.
class PaddingSource {
 public:
  void fill(std::span<std::uint8_t> out) {
    if (out.size() > pool_.size() - used_) {
      crypto::random_bytes(pool_);
      used_ = 0;
    }
    std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), out.size(), out.begin());
    used_ += out.size();
  }

 private:
  std::array<std::uint8_t, 4096> pool_;
  std::size_t used_ = pool_.size();
};

}  // namespace

// ---- Writer -----------------------------------------------------------------------------------

struct PacketWriter::State {
  std::unique_ptr<PacketCipher> cipher = make_plaintext_cipher();
  CompressionState<Deflater> compression;
  wire::Bytes compressed;  // reused for every packet
  PaddingSource padding;
  std::uint32_t seq = 0;
  std::uint64_t bytes = 0;
};

PacketWriter::PacketWriter() : state_(std::make_unique<State>()) {}
PacketWriter::~PacketWriter() = default;

// payload must not point into out.
void PacketWriter::write(wire::ByteView payload, wire::Bytes& out) {
  State& s = *state_;
  wire::ByteView body = payload;
  if (s.compression.stream) {
    s.compression.stream->compress(payload, s.compressed);
    body = s.compressed;
  }
  // At least four bytes of padding, up to the next block boundary; in ETM and AEAD modes the
  // length field is not part of the aligned body.
  const std::size_t block = s.cipher->block_size();
  const std::size_t aligned = (s.cipher->length_outside() ? 0 : 4) + 1 + body.size();
  std::size_t padding = block - aligned % block;
  if (padding < 4) padding += block;
  const std::size_t packet_length = 1 + body.size() + padding;
  const std::size_t tag = s.cipher->tag_size();

  const std::size_t start = out.size();
  out.resize(start + 4 + packet_length + tag);
  std::uint8_t* p = out.data() + start;
  wire::store_u32(p, static_cast<std::uint32_t>(packet_length));
  p[4] = static_cast<std::uint8_t>(padding);
  std::copy(body.begin(), body.end(), p + 5);
  s.padding.fill({p + 5 + body.size(), padding});
  s.cipher->seal(s.seq, {p, 4 + packet_length}, p + 4 + packet_length);

  ++s.seq;  // wraps modulo 2^32 (RFC 4253 section 6.4)
  s.bytes += 4 + packet_length + tag;
}

void PacketWriter::set_keys(const DirectionKeys& keys) {
  state_->cipher = make_packet_cipher(keys);
  state_->compression.set(keys.compression);
  state_->bytes = 0;
}

void PacketWriter::enable_delayed_compression() { state_->compression.enable_delayed(); }
void PacketWriter::reset_sequence() { state_->seq = 0; }
std::uint32_t PacketWriter::sequence() const { return state_->seq; }
std::uint64_t PacketWriter::bytes_since_keys() const { return state_->bytes; }

// ---- Reader -----------------------------------------------------------------------------------

struct PacketReader::State {
  std::unique_ptr<PacketCipher> cipher = make_plaintext_cipher();
  CompressionState<Inflater> compression;
  wire::Bytes input;  // received bytes; the packet being read starts at `start`
  std::size_t start = 0;
  std::optional<std::uint32_t> length;  // packet_length of that packet, once known
  wire::Bytes inflated;                 // reused for every packet
  std::uint32_t seq = 0;
  std::uint64_t bytes = 0;
  std::optional<Error> failure;  // once a packet fails, the stream cannot be resynchronised

  std::optional<wire::ByteView> read_packet();
  void check_length(std::uint32_t length) const;
};

PacketReader::PacketReader() : state_(std::make_unique<State>()) {}
PacketReader::~PacketReader() = default;

void PacketReader::feed(wire::ByteView bytes) {
  State& s = *state_;
  if (s.start > 0) {  // drop consumed packets; keeps the buffer at about one packet
    s.input.erase(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(s.start));
    s.start = 0;
  }
  s.input.insert(s.input.end(), bytes.begin(), bytes.end());
}

std::optional<wire::ByteView> PacketReader::next() {
  State& s = *state_;
  if (s.failure) throw *s.failure;
  try {
    return s.read_packet();
  } catch (const Error& e) {
    s.failure = e;
    throw;
  }
}

// Bounds and alignment of packet_length, checked as soon as it is known so that a hostile length
// never makes the reader wait for (and buffer) more than one bounded packet.
void PacketReader::State::check_length(std::uint32_t packet_length) const {
  const std::size_t block = cipher->block_size();
  const std::size_t aligned = packet_length + (cipher->length_outside() ? 0 : 4);
  if (packet_length < 1 + 4 || packet_length > max_packet_length || aligned % block != 0)
    throw error(Kind::DecryptionError);
}

std::optional<wire::ByteView> PacketReader::State::read_packet() {
  std::span<std::uint8_t> available(input.data() + start, input.size() - start);
  if (!length) {
    if (available.size() < cipher->length_prefix()) return std::nullopt;
    std::uint32_t n = cipher->length(seq, available.first(cipher->length_prefix()));
    check_length(n);
    length = n;
  }
  const std::size_t tag = cipher->tag_size();
  const std::size_t total = 4 + std::size_t{*length} + tag;
  if (available.size() < total) return std::nullopt;

  std::span<std::uint8_t> packet = available.first(4 + std::size_t{*length});
  cipher->open(seq, packet, packet.data() + packet.size());
  const std::size_t padding = packet[4];
  if (padding < 4 || padding + 1 > *length) throw error(Kind::DecryptionError);
  wire::ByteView payload(packet.data() + 5, *length - 1 - padding);

  start += total;
  length.reset();
  ++seq;
  bytes += total;
  if (!compression.stream) return payload;
  compression.stream->decompress(payload, inflated, max_inflated_payload);
  return wire::ByteView(inflated);
}

void PacketReader::set_keys(const DirectionKeys& keys) {
  state_->cipher = make_packet_cipher(keys);
  state_->compression.set(keys.compression);
  state_->bytes = 0;
}

void PacketReader::enable_delayed_compression() { state_->compression.enable_delayed(); }
void PacketReader::reset_sequence() { state_->seq = 0; }
std::uint32_t PacketReader::sequence() const { return state_->seq; }
std::uint64_t PacketReader::bytes_since_keys() const { return state_->bytes; }

}  // namespace quarnel::ssh
