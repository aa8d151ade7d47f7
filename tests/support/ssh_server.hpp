#pragma once
// Test support: an SSH server in process, built from the client's own packet and key-exchange
// code, to run the client's transport and connection layers over a pipe pair. It speaks
// curve25519-sha256 with an Ed25519 host key; a test scripts everything after the identification,
// message by message, including the faults. It refuses a client that sends anything but
// key-exchange messages between its KEXINIT and its NEWKEYS.

#include <openssl/evp.h>

#include <array>
#include <concepts>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "ssh/kex.hpp"
#include "ssh/messages.hpp"
#include "ssh/negotiate.hpp"
#include "ssh/packet.hpp"
#include "support/pipe_stream.hpp"
#include "wire/codec.hpp"

namespace quarnel::testing {

// A payload from its message number and its fields in order: uint32, string or boolean. (Not an
// initializer list: GCC 12 miscompiles one inside a coroutine.)
inline void put(wire::Writer& w, std::uint32_t n) { w.u32(n); }
inline void put(wire::Writer& w, std::string_view text) { w.string(text); }
template <typename B>
requires std::same_as<B, bool>
void put(wire::Writer& w, B b) { w.boolean(b); }
template <typename... Fields>
wire::Bytes payload(std::uint8_t type, const Fields&... fields) {
  wire::Bytes out;
  wire::Writer w(out);
  w.byte(type);
  (put(w, fields), ...);
  return out;
}

// What the server offers in a key exchange, and how it departs from the protocol.
struct ServerKex {
  std::string kex = "curve25519-sha256@libssh.org,kex-strict-s-v00@openssh.com";
  std::string host_key = "ssh-ed25519";
  std::string ciphers = "aes128-ctr";
  std::string macs = "hmac-sha2-256-etm@openssh.com";
  bool first_kex_packet_follows = false;
  // Sent right after the KEXINIT: a guessed packet, or messages a test puts into the exchange.
  std::vector<wire::Bytes> after_kexinit;
  // Whether sequence numbers restart at NEWKEYS; by default when strict key exchange is on.
  std::optional<bool> reset_sequence;
};

class SshServer {
 public:
  static constexpr std::string_view ident = "SSH-2.0-TestServer_1.0";

  explicit SshServer(std::unique_ptr<PipeStream> stream)
      : stream_(std::move(stream)), buffer_(64 * 1024) {}

  // The public half of the Ed25519 host key made from `seed` (the seed byte 32 times).
  static wire::Bytes host_key(std::uint8_t seed) {
    EvpKey key(seed);
    std::array<std::uint8_t, 32> out;
    std::size_t size = out.size();
    EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size);
    return {out.begin(), out.end()};
  }

  // The host key of the exchanges that follow; 1 at first.
  void use_host_key(std::uint8_t seed) { host_seed_ = seed; }
  // Key exchanges completed.
  int exchanges() const { return exchanges_; }
  // Ends the stream: the client reads its end.
  void close() { stream_.reset(); }

  // Reads the client's identification line, then sends ours.
  asio::awaitable<void> identify() {
    std::string line;
    std::uint8_t c = 0;
    while (c != '\n') {
      if (co_await stream_->read_some(std::span(&c, 1)) == 0) throw std::runtime_error("closed");
      line += static_cast<char>(c);
    }
    client_ident_ = line.substr(0, line.size() - 2);
    std::string ours = std::string(ident) + "\r\n";
    co_await stream_->write_all(wire::as_bytes(ours));
  }

  // What the exchanges from now on offer; the messages after the KEXINIT go into the next one
  // only. (Not a parameter of the coroutines below: GCC 12 frees a defaulted one too early.)
  void offer(ServerKex kex) { kex_ = std::move(kex); }

  // Sends our KEXINIT and what follows it; the exchange runs when the client's KEXINIT comes
  // (key_exchange() or receive()).
  asio::awaitable<void> start_exchange() {
    our_kexinit_ = encode_kexinit(kex_);
    kexinit_sent_ = true;
    co_await send(our_kexinit_);
    std::vector<wire::Bytes> after = std::move(kex_.after_kexinit);
    kex_.after_kexinit.clear();
    for (const auto& p : after) co_await send(p);
  }

  // One whole key exchange, started by us unless the client's KEXINIT came first. Client messages
  // sent before its KEXINIT wait for receive().
  asio::awaitable<void> key_exchange() {
    if (!kexinit_sent_) co_await start_exchange();
    for (;;) {
      auto p = co_await next_packet();
      if (!p) throw std::runtime_error("closed before the key exchange");
      if ((*p)[0] == ssh::msg::kexinit) co_return co_await run_exchange(*p);
      stashed_.push_back(std::move(*p));
    }
  }

  // The next message from the client; a KEXINIT first runs the exchange it starts or answers.
  // nullopt at the end of the stream.
  asio::awaitable<std::optional<wire::Bytes>> receive() {
    if (!stashed_.empty()) {
      wire::Bytes p = std::move(stashed_.front());
      stashed_.pop_front();
      co_return p;
    }
    for (;;) {
      auto p = co_await next_packet();
      if (!p || (*p)[0] != ssh::msg::kexinit) co_return p;
      try {
        co_await run_exchange(*p);
      } catch (const Closed&) {
        co_return std::nullopt;  // the client left during the exchange
      }
    }
  }

  asio::awaitable<void> send(wire::ByteView message) {
    out_.clear();
    writer_.write(message, out_);
    co_await stream_->write_all(out_);
  }

 private:
  struct Closed : std::runtime_error {
    Closed() : std::runtime_error("closed during the key exchange") {}
  };

  // An Ed25519 private key from a seed byte.
  class EvpKey {
   public:
    explicit EvpKey(std::uint8_t seed) {
      std::array<std::uint8_t, 32> secret;
      secret.fill(seed);
      key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    }
    ~EvpKey() { EVP_PKEY_free(key_); }
    EvpKey(const EvpKey&) = delete;
    EvpKey& operator=(const EvpKey&) = delete;
    EVP_PKEY* get() const { return key_; }

   private:
    EVP_PKEY* key_;
  };

  static wire::Bytes encode_kexinit(const ServerKex& kex) {
    wire::Bytes out;
    wire::Writer w(out);
    w.byte(ssh::msg::kexinit);
    std::array<std::uint8_t, 16> cookie{};
    w.raw(cookie);
    for (const std::string* list :
         {&kex.kex, &kex.host_key, &kex.ciphers, &kex.ciphers, &kex.macs, &kex.macs})
      w.name_list(*list);
    for (int i = 0; i < 4; ++i) w.name_list(i < 2 ? "none" : "");
    w.boolean(kex.first_kex_packet_follows);
    w.u32(0);
    return out;
  }

  // "ssh-ed25519" blobs (RFC 8709): the public key, and a signature of `message`.
  wire::Bytes key_blob() const {
    wire::Bytes out;
    wire::Writer w(out);
    w.string(std::string_view("ssh-ed25519"));
    w.string(wire::ByteView(host_key(host_seed_)));
    return out;
  }
  wire::Bytes signature_blob(wire::ByteView message) const {
    EvpKey key(host_seed_);
    std::array<std::uint8_t, 64> signature;
    std::size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, signature.data(), &size, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    wire::Bytes out;
    wire::Writer w(out);
    w.string(std::string_view("ssh-ed25519"));
    w.string(wire::ByteView(signature));
    return out;
  }

  // The exchange after both KEXINITs (RFC 4253 sections 7 and 8, RFC 8731), as the server.
  asio::awaitable<void> run_exchange(const wire::Bytes& client_kexinit) {
    if (!kexinit_sent_) co_await start_exchange();
    ssh::Algorithms chosen =
        ssh::negotiate(ssh::decode_kexinit(client_kexinit), ssh::decode_kexinit(our_kexinit_));
    if (exchanges_ == 0) strict_ = chosen.strict_kex;  // the client always offers it
    bool reset = kex_.reset_sequence.value_or(strict_);

    wire::Bytes init = co_await next_kex_packet(ssh::msg::kex_init);
    wire::Reader r(init);
    r.byte();
    wire::ByteView client_public = r.string();
    crypto::X25519KeyPair pair = crypto::x25519_generate();
    crypto::SecretBytes shared = crypto::x25519_shared(pair.private_key, client_public).value();
    wire::Bytes blob = key_blob();
    wire::Bytes hashed;
    wire::Writer h(hashed);
    h.string(client_ident_);
    h.string(ident);
    h.string(wire::ByteView(client_kexinit));
    h.string(wire::ByteView(our_kexinit_));
    h.string(wire::ByteView(blob));
    h.string(client_public);
    h.string(wire::ByteView(pair.public_key));
    h.mpint(shared);
    wire::Bytes exchange_hash = crypto::digest(crypto::HashAlg::Sha256, hashed);
    if (session_id_.empty()) session_id_ = exchange_hash;

    wire::Bytes reply;
    wire::Writer w(reply);
    w.byte(ssh::msg::kex_reply);
    w.string(wire::ByteView(blob));
    w.string(wire::ByteView(pair.public_key));
    w.string(wire::ByteView(signature_blob(exchange_hash)));
    co_await send(reply);
    co_await send(payload(ssh::msg::newkeys));
    ssh::NewKeys keys =
        ssh::derive_keys(crypto::HashAlg::Sha256, shared, exchange_hash, session_id_, chosen);
    writer_.set_keys(keys.server_to_client);
    if (reset) writer_.reset_sequence();
    co_await next_kex_packet(ssh::msg::newkeys);
    reader_.set_keys(keys.client_to_server);
    if (reset) reader_.reset_sequence();
    kexinit_sent_ = false;
    ++exchanges_;
  }

  // Between its KEXINIT and its NEWKEYS the client may send nothing but key-exchange messages.
  asio::awaitable<wire::Bytes> next_kex_packet(std::uint8_t type) {
    for (;;) {
      auto p = co_await next_packet();
      if (!p) throw Closed();
      if ((*p)[0] == type) co_return std::move(*p);
      if (!ssh::msg::allowed_during_kex((*p)[0]))
        throw std::runtime_error("message " + std::to_string((*p)[0]) + " during the key exchange");
    }
  }

  asio::awaitable<std::optional<wire::Bytes>> next_packet() {
    for (;;) {
      if (auto p = reader_.next()) co_return wire::Bytes(p->begin(), p->end());
      std::size_t n = co_await stream_->read_some(buffer_);
      if (n == 0) co_return std::nullopt;
      reader_.feed(wire::ByteView(buffer_.data(), n));
    }
  }

  std::unique_ptr<PipeStream> stream_;
  wire::Bytes buffer_, out_;
  ssh::PacketReader reader_;
  ssh::PacketWriter writer_;
  std::string client_ident_;
  std::deque<wire::Bytes> stashed_;

  ServerKex kex_;  // the exchange under way
  wire::Bytes our_kexinit_;
  bool kexinit_sent_ = false;
  bool strict_ = false;
  wire::Bytes session_id_;
  std::uint8_t host_seed_ = 1;
  int exchanges_ = 0;
};

}  // namespace quarnel::testing
