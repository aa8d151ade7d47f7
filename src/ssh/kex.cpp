#include "ssh/kex.hpp"

#include <algorithm>

#include "ssh/errors.hpp"
#include "ssh/messages.hpp"

namespace quarnel::ssh {
namespace {

// curve25519-sha256@libssh.org (RFC 8731): Q_C and Q_S as strings; K is the X25519 result read as
// a big-endian unsigned number and sent to the hash as an mpint.
class Curve25519 final : public KexMethod {
 public:
  Curve25519() : pair_(crypto::x25519_generate()) {}
  crypto::HashAlg hash() const override { return crypto::HashAlg::Sha256; }
  void write_public(wire::Writer& w) const override { w.string(wire::ByteView(pair_.public_key)); }
  crypto::SecretBytes read_server_public(wire::Reader& r, wire::Writer& h) override {
    auto server = r.string();
    if (!r.ok() || server.size() != 32) throw error(Kind::Kex);
    h.string(server);
    auto shared = crypto::x25519_shared(pair_.private_key, server);
    if (!shared) throw error(Kind::Kex);
    return std::move(*shared);
  }

 private:
  crypto::X25519KeyPair pair_;  // the private key wipes itself
};

// diffie-hellman-group{1,14}-sha{1,256} (RFC 4253 section 8, RFC 8268): e and f as mpints.
class FiniteFieldDh final : public KexMethod {
 public:
  FiniteFieldDh(crypto::DhGroup group, crypto::HashAlg hash) : pair_(group), hash_(hash) {}
  crypto::HashAlg hash() const override { return hash_; }
  void write_public(wire::Writer& w) const override { w.mpint(pair_.public_value()); }
  crypto::SecretBytes read_server_public(wire::Reader& r, wire::Writer& h) override {
    auto f = r.mpint();
    if (!r.ok() || f.empty() || (f[0] & 0x80)) throw error(Kind::Kex);  // f must be positive
    h.string(f);                                                        // the mpint exactly as sent
    while (!f.empty() && f[0] == 0) f = f.subspan(1);
    auto shared = pair_.shared(f);
    if (!shared) throw error(Kind::Kex);
    return std::move(*shared);
  }

 private:
  crypto::DhKeyPair pair_;  // libcrypto wipes the private exponent
  crypto::HashAlg hash_;
};

constexpr std::string_view ed25519 = "ssh-ed25519";

// string "ssh-ed25519", string 32-byte key (RFC 8709 section 4).
wire::Bytes ed25519_key(wire::ByteView blob) {
  wire::Reader r(blob);
  auto type = r.text();
  auto key = r.string();
  if (!r.done() || type != ed25519 || key.size() != 32) throw error(Kind::Kex);
  return {key.begin(), key.end()};
}

// string "ssh-ed25519", string 64-byte signature (RFC 8709 section 6).
wire::Bytes ed25519_signature(wire::ByteView blob) {
  wire::Reader r(blob);
  auto type = r.text();
  auto sig = r.string();
  if (!r.done() || type != ed25519 || sig.size() != 64) throw error(Kind::Kex);
  return {sig.begin(), sig.end()};
}

// K as an mpint (RFC 4251 section 5), written into room reserved for its largest form so that
// the buffer never reallocates and leaves a copy behind.
crypto::SecretBytes mpint_of_secret(wire::ByteView k) {
  wire::Bytes out;
  out.reserve(4 + 1 + k.size());
  wire::Writer(out).mpint(k);
  return out;
}

}  // namespace

std::unique_ptr<KexMethod> make_kex_method(const std::string& name) {
  using crypto::DhGroup;
  using crypto::HashAlg;
  if (name == "curve25519-sha256@libssh.org" || name == "curve25519-sha256")
    return std::make_unique<Curve25519>();
  if (name == "diffie-hellman-group14-sha256")
    return std::make_unique<FiniteFieldDh>(DhGroup::Group14, HashAlg::Sha256);
  if (name == "diffie-hellman-group14-sha1")
    return std::make_unique<FiniteFieldDh>(DhGroup::Group14, HashAlg::Sha1);
  if (name == "diffie-hellman-group1-sha1")
    return std::make_unique<FiniteFieldDh>(DhGroup::Group1, HashAlg::Sha1);
  return nullptr;
}

void encode_kex_init(wire::Bytes& out, const KexMethod& method) {
  out.clear();
  wire::Writer w(out);
  w.byte(msg::kex_init);
  method.write_public(w);
}

// H is hashed in two parts: the public values, gathered in one buffer, then K from a secret of its
// own.
KexReply process_kex_reply(KexMethod& method, const ExchangeInputs& in, wire::ByteView payload) {
  wire::Reader r(payload);
  r.byte();
  KexReply reply;
  auto blob = r.string();
  if (!r.ok()) throw error(Kind::Kex);
  reply.host_key = ed25519_key(blob);

  wire::Bytes h;
  wire::Writer hw(h);
  hw.string(in.client_ident);
  hw.string(in.server_ident);
  hw.string(in.client_kexinit);
  hw.string(in.server_kexinit);
  hw.string(blob);
  method.write_public(hw);
  reply.shared_secret = method.read_server_public(r, hw);
  auto sig = r.string();
  if (!r.done()) throw error(Kind::Kex);
  reply.signature = ed25519_signature(sig);
  crypto::Hasher hasher(method.hash());
  hasher.update(h);
  hasher.update(mpint_of_secret(reply.shared_secret));
  reply.exchange_hash = hasher.finish();
  return reply;
}

bool verify_exchange_signature(const KexReply& reply) {
  return crypto::ed25519_verify(reply.host_key, reply.exchange_hash, reply.signature);
}

namespace {

// K1 = HASH(K || H || letter || session_id), Kn+1 = HASH(K || H || K1 || ... || Kn), cut to size.
// Every block is written in place into one secret of whole blocks, which is never resized.
crypto::SecretBytes derive(crypto::HashAlg hash, wire::ByteView k_mpint, wire::ByteView h,
                           wire::ByteView session_id, char letter, std::size_t size) {
  const std::size_t block = crypto::digest_size(hash);
  crypto::SecretBytes material(std::max<std::size_t>(1, (size + block - 1) / block) * block);
  {
    crypto::Hasher first(hash);
    first.update(k_mpint);
    first.update(h);
    std::uint8_t x = static_cast<std::uint8_t>(letter);
    first.update(wire::ByteView(&x, 1));
    first.update(session_id);
    first.finish(material.span().first(block));
  }
  for (std::size_t done = block; done < material.size(); done += block) {
    crypto::Hasher more(hash);
    more.update(k_mpint);
    more.update(h);
    more.update(material.view().first(done));
    more.finish(material.span().subspan(done, block));
  }
  return crypto::SecretBytes(material.view().first(size));
}

DirectionKeys direction(crypto::HashAlg hash, wire::ByteView k, wire::ByteView h,
                        wire::ByteView sid, const std::string& cipher, const std::string& mac,
                        const std::string& comp, char iv_letter) {
  DirectionKeys d{cipher, mac, comp, {}, {}, {}};
  d.iv = derive(hash, k, h, sid, iv_letter, cipher_iv_size(cipher));
  d.key = derive(hash, k, h, sid, static_cast<char>(iv_letter + 2), cipher_key_size(cipher));
  if (!mac.empty())
    d.mac_key = derive(hash, k, h, sid, static_cast<char>(iv_letter + 4), mac_key_size(mac));
  return d;
}

}  // namespace

NewKeys derive_keys(crypto::HashAlg hash, wire::ByteView shared_secret,
                    wire::ByteView exchange_hash, wire::ByteView session_id, const Algorithms& a) {
  const crypto::SecretBytes k = mpint_of_secret(shared_secret);
  return {direction(hash, k, exchange_hash, session_id, a.cipher_c2s, a.mac_c2s, a.comp_c2s, 'A'),
          direction(hash, k, exchange_hash, session_id, a.cipher_s2c, a.mac_s2c, a.comp_s2c, 'B')};
}

}  // namespace quarnel::ssh
