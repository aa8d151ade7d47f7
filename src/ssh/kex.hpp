#pragma once
// Key agreement (RFC 4253 section 8, RFC 8268, RFC 8731), the exchange hash and key derivation
// (RFC 4253 section 7.2), sans I/O. Every method is shaped alike: the client sends its public
// value, the server answers with its host key, its public value and a signature over H; one
// driver (the transport's key exchange) runs them all.

#include <memory>
#include <string>

#include "crypto/crypto.hpp"
#include "ssh/negotiate.hpp"
#include "ssh/packet_cipher.hpp"
#include "wire/codec.hpp"

namespace quarnel::ssh {

// One exchange's method; it holds its ephemeral private key until it is destroyed, and wipes it
// then.
class KexMethod {
 public:
  virtual ~KexMethod() = default;
  virtual crypto::HashAlg hash() const = 0;
  // Appends our public value as it goes on the wire and into H (string Q_C or mpint e).
  virtual void write_public(wire::Writer& w) const = 0;
  // Reads the server's public value (string Q_S or mpint f) from the reply, appends its H form
  // and returns the shared secret K as an unsigned big-endian number. Throws a Kex error.
  virtual crypto::SecretBytes read_server_public(wire::Reader& r, wire::Writer& h) = 0;
};

// For a negotiated key-exchange name; nullptr when unknown.
std::unique_ptr<KexMethod> make_kex_method(const std::string& name);

// SSH_MSG_KEXDH_INIT / SSH_MSG_KEX_ECDH_INIT (RFC 4253 section 8, RFC 5656 section 4): our public
// value. Replaces the contents of `out`.
void encode_kex_init(wire::Bytes& out, const KexMethod& method);

// Values that enter the exchange hash besides the host key blob and the public values, which
// the reply and the method supply (RFC 4253 section 8).
struct ExchangeInputs {
  std::string client_ident, server_ident;  // without CR LF
  wire::ByteView client_kexinit, server_kexinit;
};

// The server's KEX reply: host key, its public value and signature (RFC 4253 section 8, RFC 5656
// section 4); K and H wipe themselves.
struct KexReply {
  wire::Bytes host_key;               // the 32-byte Ed25519 key
  wire::Bytes signature;              // the 64-byte Ed25519 signature over H
  crypto::SecretBytes shared_secret;  // K, unsigned big-endian
  crypto::SecretBytes exchange_hash;  // H
};

// Decodes the reply to `method`, computes K and H. Throws a Kex error for a malformed reply or a
// host key that is not Ed25519.
KexReply process_kex_reply(KexMethod& method, const ExchangeInputs& in, wire::ByteView payload);

// True when `signature` is an "ssh-ed25519" signature of H by `host_key`.
bool verify_exchange_signature(const KexReply& reply);

// Keys for both directions (RFC 4253 section 7.2), wiped with the object; session_id is the
// first exchange's H.
struct NewKeys {
  DirectionKeys client_to_server, server_to_client;
};
NewKeys derive_keys(crypto::HashAlg hash, wire::ByteView shared_secret,
                    wire::ByteView exchange_hash, wire::ByteView session_id,
                    const Algorithms& algorithms);

}  // namespace quarnel::ssh
