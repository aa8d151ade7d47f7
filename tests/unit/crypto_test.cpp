// The libcrypto wrappers against published test vectors.
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

#include <string>
#include <vector>

namespace quarnel::crypto {
namespace {

using quarnel::testing::hex;
// Runs each primitive on known inputs and compares the result byte for byte with the expected
// output, which hex() decodes and text() supplies for plain strings. The ciphers work in place, so
// a test copies its input, transforms the copy and compares that. Objects that hold a key or
// context are used for several rounds or in uneven pieces, to show what state carries over and
// what restarts. Key agreement is checked from both sides, and altered, short or degenerate input
// has to be refused.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Hash, FipsAbcVectorsOneShotAndIncremental) {
  struct Case {
    HashAlg alg;
    const char* digest;
  };
  const Case cases[] = {
      {HashAlg::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlg::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlg::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest(c.alg, text("abc")), hex(c.digest));
    EXPECT_EQ(digest_size(c.alg), hex(c.digest).size());
    // The empty update in the middle must leave the state alone, so the three pieces hash like abc
    // in one call.
    Hasher h(c.alg);
    h.update(text("a"));
    h.update(text(""));
    h.update(text("bc"));
    EXPECT_EQ(h.finish(), hex(c.digest));
  }
}

// RFC 4231 test case 2 and RFC 2202 test case 2 (key "Jefe"); the MAC is computed twice to show
// that a keyed Hmac restarts cleanly for the next packet.
TEST(Hmac, PublishedVectorsOverSplitParts) {
  struct Case {
    HashAlg alg;
    const char* mac;
  };
  const Case cases[] = {
      {HashAlg::Sha1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {HashAlg::Sha256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HashAlg::Sha512,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
  };
  Bytes a = text("what do ya "), b = text("want for nothing?");
  // The parts are authenticated as one message, "what do ya want for nothing?", and the empty view
  // between them adds nothing. The views point into a and b, which must outlive them.
  const ByteView parts[] = {a, {}, b};
  for (const Case& c : cases) {
    Hmac mac(c.alg, text("Jefe"));
    ASSERT_EQ(mac.size(), hex(c.mac).size());
    for (int round = 0; round < 2; ++round) {
      // compute() gets a bare pointer, so the buffer must have the full MAC size beforehand.
      Bytes out(mac.size());
      mac.compute(parts, out.data());
      EXPECT_EQ(out, hex(c.mac)) << "round " << round;
    }
  }
}

TEST(EqualCt, ComparesContentAndLength) {
  Bytes x = hex("0102"), y = hex("0102"), z = hex("0103");
  EXPECT_TRUE(equal_ct(x, y));
  EXPECT_FALSE(equal_ct(x, z));
  // One byte against two: a matching prefix is not enough.
  EXPECT_FALSE(equal_ct(x, ByteView(y).first(1)));
  EXPECT_TRUE(equal_ct({}, {}));
}

TEST(Random, FillsAndDiffers) {
  Bytes a(32), b(32);
  random_bytes(a);
  random_bytes(b);
  // Two independent 32-byte values are equal with a chance of 1 in 2^256, so a failure means the
  // generator is not filling the buffers.
  EXPECT_NE(a, b);
  cleanse(a);
  EXPECT_EQ(a, Bytes(32, 0));
}

// NIST SP 800-38A F.5.1 (AES-128) and F.5.5 (AES-256), fed in uneven pieces so the counter must
// carry across calls.
TEST(AesCtr, Sp800_38aVectorsStreamed) {
  const Bytes plain =
      hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
  };
  // The last byte is ff, so the very first increment has to carry: the second block's counter ends
  // in ff00 where this one ends in feff.
  const Bytes iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  for (const Case& c : cases) {
    AesCtr ctr(hex(c.key), iv);
    Bytes data = plain;
    std::span<std::uint8_t> all(data);
    ctr.apply(all.subspan(0, 5));
    // This piece starts inside the first block, so the eleven keystream bytes left from the call
    // before must be used up first. It ends at byte 32, a block boundary.
    ctr.apply(all.subspan(5, 27));
    ctr.apply(all.subspan(32));
    EXPECT_EQ(data, hex(c.cipher));
    // Counter mode decrypts by applying the same keystream again. That takes a new object, because
    // ctr has already moved on by four blocks.
    AesCtr back(hex(c.key), iv);
    back.apply(data);
    EXPECT_EQ(data, plain);
  }
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 14 and 16 (AES-256).
TEST(AesGcm, McGrewViegaVectorsAndTagFailure) {
  struct Case {
    const char *key, *iv, *aad, *plain, *cipher, *tag;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    AesGcm gcm(hex(c.key));
    for (int round = 0; round < 2; ++round) {  // the same key object serves many packets
      Bytes data = hex(c.plain), tag(16);
      gcm.seal(hex(c.iv), hex(c.aad), data, tag.data());
      EXPECT_EQ(data, hex(c.cipher));
      EXPECT_EQ(tag, hex(c.tag));
      EXPECT_TRUE(gcm.open(hex(c.iv), hex(c.aad), data, tag.data()));
      EXPECT_EQ(data, hex(c.plain));
    }
    Bytes data = hex(c.cipher), tag = hex(c.tag);
    tag[15] ^= 1;
    EXPECT_FALSE(gcm.open(hex(c.iv), hex(c.aad), data, tag.data()));
    // The first case, the one without associated data, is left out: its plaintext is sixteen zero
    // bytes, so a buffer cleared to zero would equal it and fail the check.
    if (*c.aad) {
      EXPECT_NE(data, hex(c.plain));  // nothing unauthenticated is handed back
    }
    Bytes aad = hex(c.aad);
    // GCM pads associated data with zeros to whole blocks, so 20 bytes and the same bytes plus a
    // zero fill the same 32. The tag still differs because GCM also authenticates the lengths.
    aad.push_back(0);
    // Loaded afresh, since the failed open above worked on the same buffer.
    data = hex(c.cipher);
    EXPECT_FALSE(gcm.open(hex(c.iv), aad, data, hex(c.tag).data()));
  }
}

// RFC 8439 section 2.4.2 (encryption, counter 1) and section 2.5.2 (Poly1305).
TEST(ChaCha20Poly1305, Rfc8439Vectors) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes data = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  // The text is 114 bytes, so it needs two blocks: counter 1 covers the first 64 bytes and counter
  // 2 the other 50.
  chacha20(key, 1, hex("000000000000004a00000000"), data);
  EXPECT_EQ(data, hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                      "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                      "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                      "5af90bbf74a35be6b40b8eedf2785e42874d"));

  Bytes tag(16);
  poly1305(hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
           text("Cryptographic Forum Research Group"), tag.data());
  EXPECT_EQ(tag, hex("a8061dc1305136c6c22b8baf0c0127a9"));
}

// The keyed forms give the same bytes: the keystream continues across apply() calls and start()
// restarts it; one Poly1305 context serves successive keys.
TEST(ChaCha20Poly1305, KeyedContextsMatchOneShot) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes nonce = hex("000000000000004a00000000");
  Bytes expected(200, 0x5a);
  chacha20(key, 1, nonce, expected);
  ChaCha20 stream(key);
  for (int round = 0; round < 2; ++round) {
    Bytes data(200, 0x5a);
    // Without this the second round would continue the keystream after byte 200 and not repeat the
    // first.
    stream.start(1, nonce);
    // The pieces are 3, 61 and 136 bytes: the first stops inside a block, the second completes it
    // at byte 64, and the third runs over several blocks and ends inside the last.
    stream.apply(std::span(data).first(3));
    stream.apply(std::span(data).subspan(3, 61));
    stream.apply(std::span(data).subspan(64));
    EXPECT_EQ(data, expected) << "round " << round;
  }

  Poly1305 mac;
  const Bytes keys[] = {hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
                        key};
  for (const Bytes& k : keys) {
    Bytes one_shot(16), reused(16);
    poly1305(k, text("Cryptographic Forum Research Group"), one_shot.data());
    mac.compute(k, text("Cryptographic Forum Research Group"), reused.data());
    EXPECT_EQ(reused, one_shot);
  }
}

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748AgreementAndBadPeers) {
  const Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes alice_pub = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Bytes bob_pub = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(x25519_shared(alice, bob_pub), shared);
  EXPECT_EQ(x25519_shared(bob, alice_pub), shared);

  X25519KeyPair a = x25519_generate(), b = x25519_generate();
  ASSERT_EQ(a.public_key.size(), 32u);
  ASSERT_EQ(a.private_key.size(), 32u);
  EXPECT_EQ(x25519_shared(a.private_key, b.public_key), x25519_shared(b.private_key, a.public_key));

  EXPECT_EQ(x25519_shared(alice, Bytes(32, 0)), std::nullopt);  // low-order point: all-zero secret
  // X25519 public keys are 32 bytes long, so 31 are refused whatever they hold.
  EXPECT_EQ(x25519_shared(alice, Bytes(31, 9)), std::nullopt);
}

// RFC 8032 section 7.1, test 1 (empty message).
TEST(Ed25519, Rfc8032Test1AndAlterations) {
  const Bytes key = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes sig =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555"
          "fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(key, {}, sig));
  // An Ed25519 signature is two halves of 32 bytes, R and then S. The flips hit the first and last
  // byte of each.
  for (std::size_t byte : {0u, 31u, 32u, 63u}) {
    Bytes bad = sig;
    bad[byte] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(key, {}, bad)) << byte;
  }
  // An altered key may no longer decode to a curve point or may just fail the equation; either way
  // the answer must be false, not an error of another kind.
  Bytes bad_key = key;
  bad_key[5] ^= 0x40;
  EXPECT_FALSE(ed25519_verify(bad_key, {}, sig));
  EXPECT_FALSE(ed25519_verify(key, text("x"), sig));
  EXPECT_FALSE(ed25519_verify(key, {}, ByteView(sig).first(63)));
}

// RFC 4648 section 10, without the padding.
TEST(Base64, Rfc4648VectorsUnpadded) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(base64_unpadded(text(in)), out) << in;
  // The bits split into 62, 63 and, with two zero bits added, 60, which are +, / and 8. This pins
  // the standard alphabet against the URL one, which has - and _ there.
  EXPECT_EQ(base64_unpadded(hex("fbff")), "+/8");
}

// The Oakley primes as printed in RFC 2409 section 6.2 and RFC 3526 section 3.
const char* const group1_prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
// At 256 bytes this is twice as long as group1_prime. Both end in eight ff bytes, which minus()
// and plus() build on.
const char* const group14_prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
    "1C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804"
    "F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6"
    "95581718 3995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

Bytes minus(Bytes v, std::uint8_t k) {  // v - k for a big-endian v whose last byte is >= k
  v.back() = static_cast<std::uint8_t>(v.back() - k);
  return v;
}
Bytes plus(Bytes v, std::uint8_t k) {  // v + k for a v ending in 0xff..: carries through
  unsigned carry = k;
  // Stops as soon as nothing is left to carry. For the group 1 prime plus 1, the eight final ff
  // bytes become 00 and the 81 before them becomes 82, so the length stays 128.
  for (auto it = v.rbegin(); it != v.rend() && carry; ++it) {
    unsigned sum = *it + carry;
    *it = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // Reached with a carry only if each byte overflowed, as in ff + 1 = 0100; the number then grows
  // by one byte.
  if (carry) v.insert(v.begin(), 1);
  return v;
}

TEST(Dh, KeyPairsAgreeAndDegenerateValuesAreRefused) {
  struct Case {
    DhGroup group;
    const char* prime;
  };
  const Case cases[] = {{DhGroup::Group1, group1_prime}, {DhGroup::Group14, group14_prime}};
  for (const Case& c : cases) {
    const Bytes p = hex(c.prime);
    DhKeyPair client(c.group), server(c.group);
    Bytes e = client.public_value(), f = server.public_value();
    // Falling below this bound would take nine leading zero bytes, roughly one chance in 2^72 for
    // a value spread over the whole range.
    EXPECT_GE(e.size(), p.size() - 8);  // a full-size exponent gives a full-size value
    // Vectors compare from the front, which for big-endian numbers of equal length is numeric
    // order.
    EXPECT_LT(e, p);
    std::optional<SecretBytes> k1 = client.shared(f), k2 = server.shared(e);
    // Checked before the comparison, because two empty optionals would also be equal.
    ASSERT_TRUE(k1.has_value());
    EXPECT_EQ(k1, k2);
    EXPECT_NE(e, DhKeyPair(c.group).public_value());

    // Values that would fix or leak the secret: 0, 1, p-1, p, p+1, and leading zeros of them.
    const Bytes refused[] = {Bytes{},     hex("00"), hex("01"), hex("000001"),
                             minus(p, 1), p,         plus(p, 1)};
    // The three-byte 000001 shows that the range check goes by value and not by length. The size
    // in the message helps tell the cases apart.
    for (const Bytes& bad : refused) EXPECT_EQ(client.shared(bad), std::nullopt) << bad.size();
    // 2 and p-2 are the ends of the accepted range, right next to the refused 1 and p-1.
    EXPECT_TRUE(client.shared(hex("02")).has_value());
    EXPECT_TRUE(client.shared(minus(p, 2)).has_value());
  }
}

}  // namespace
}  // namespace quarnel::crypto
