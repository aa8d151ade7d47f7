/*
 * Builds our KEXINIT, parses the server's, and settles on one algorithm per purpose and direction.
 * The order of our lists decides, since the search walks ours and looks each name up in the
 * server's. The result of negotiate() is also what guessed_right() compares a party's first
 * choices with.
 */
#include "ssh/negotiate.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "crypto/crypto.hpp"
#include "ssh/errors.hpp"
#include "ssh/messages.hpp"
#include "ssh/packet.hpp"

namespace quarnel::ssh {
namespace {

bool is_signal_name(const std::string& name) {
  return name == ext_info_client || name == ext_info_server || name == strict_kex_client ||
         name == strict_kex_server;
}

std::optional<std::string> first_common(const std::vector<std::string>& ours,
                                        const std::vector<std::string>& theirs) {
  for (const auto& name : ours) {
    // A signal name present in both lists would otherwise be returned as the chosen algorithm.
    if (is_signal_name(name)) continue;
    if (std::find(theirs.begin(), theirs.end(), name) != theirs.end()) return name;
  }
  return std::nullopt;
}

std::string choose(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                   Kind missing) {
  auto name = first_common(ours, theirs);
  if (!name) throw error(missing);
  return *name;
}

std::string choose_mac(const std::string& cipher, const std::vector<std::string>& ours,
                       const std::vector<std::string>& theirs) {
  if (cipher_is_aead(cipher)) return {};
  return choose(ours, theirs, Kind::NoCommonMac);
}

}  // namespace

wire::Bytes encode_kexinit(const ClientConfig& config) {
  wire::Bytes out;
  wire::Writer w(out);
  w.byte(msg::kexinit);
  std::array<std::uint8_t, 16> cookie;
  crypto::random_bytes(cookie);
  w.raw(cookie);
  w.name_list(config.kex_algorithms);
  w.name_list(config.host_key_algorithms);
  // Ciphers, MACs and compression are each written twice, client to server and then server to
  // client, so both directions offer the same names.
  w.name_list(config.ciphers);
  w.name_list(config.ciphers);
  w.name_list(config.macs);
  w.name_list(config.macs);
  w.name_list(config.compression);
  w.name_list(config.compression);
  w.name_list("");
  w.name_list("");
  w.boolean(false);
  w.u32(0);
  return out;
}

KexInit decode_kexinit(wire::ByteView payload) {
  wire::Reader r(payload);
  KexInit k;
  r.byte();
  r.raw(16);
  for (auto* list : {&k.kex, &k.host_key, &k.cipher_c2s, &k.cipher_s2c, &k.mac_c2s, &k.mac_s2c,
                     &k.comp_c2s, &k.comp_s2c})
    *list = r.name_list();
  r.name_list();
  r.name_list();
  k.first_kex_packet_follows = r.boolean();
  r.u32();
  // Checked once, after the last field, so a payload that ends early gives an error and not a
  // partly filled KexInit.
  if (!r.ok()) throw error(Kind::KexInit);
  return k;
}

Algorithms negotiate(const KexInit& client, const KexInit& server) {
  Algorithms a;
  a.kex = choose(client.kex, server.kex, Kind::NoCommonKexAlgo);
  a.host_key = choose(client.host_key, server.host_key, Kind::NoCommonKeyAlgo);
  a.cipher_c2s = choose(client.cipher_c2s, server.cipher_c2s, Kind::NoCommonCipher);
  a.cipher_s2c = choose(client.cipher_s2c, server.cipher_s2c, Kind::NoCommonCipher);
  // Depends on the cipher just chosen for the same direction: with an AEAD cipher, MAC lists that
  // share no name are no failure.
  a.mac_c2s = choose_mac(a.cipher_c2s, client.mac_c2s, server.mac_c2s);
  a.mac_s2c = choose_mac(a.cipher_s2c, client.mac_s2c, server.mac_s2c);
  a.comp_c2s = choose(client.comp_c2s, server.comp_c2s, Kind::NoCommonCompression);
  a.comp_s2c = choose(client.comp_s2c, server.comp_s2c, Kind::NoCommonCompression);
  // Looked up directly because first_common() passes over signal names.
  a.strict_kex = std::find(server.kex.begin(), server.kex.end(), strict_kex_server) !=
                 server.kex.end();
  return a;
}

// A guesser listing x, y for kex when y was negotiated guessed wrong, whatever its host-key list
// says; an empty list counts as wrong too.
bool guessed_right(const KexInit& guesser, const Algorithms& negotiated) {
  return !guesser.kex.empty() && guesser.kex.front() == negotiated.kex &&
         !guesser.host_key.empty() && guesser.host_key.front() == negotiated.host_key;
}

}  // namespace quarnel::ssh
