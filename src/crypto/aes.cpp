// AES-CTR (NIST SP 800-38A) and AES-256-GCM (NIST SP 800-38D) through EVP_CIPHER.
#include <climits>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace {

using CipherCtx = detail::Owned<EVP_CIPHER_CTX>;

CipherCtx new_cipher_ctx() {
  return CipherCtx(detail::check_ptr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
}

// Picks the AES variant from the key length alone; a length other than 16, 24 or 32 leaves the
// switch and fails.
const EVP_CIPHER* aes_ctr_for(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
  }
  detail::fail("AES-CTR key size");
}

// EVP_*Update takes an int length: feed large spans in pieces.
template <typename Update>
void in_chunks(std::span<std::uint8_t> data, Update update) {
  // 2^30 fits an int and is a multiple of the 16-byte AES block. A span of 2.5 GiB goes through as
  // 1, 1 and 0.5 GiB; an empty one makes no call.
  constexpr std::size_t chunk = 1u << 30;
  for (std::size_t done = 0; done < data.size(); done += chunk) {
    std::size_t n = std::min(chunk, data.size() - done);
    update(data.data() + done, static_cast<int>(n));
  }
}

}  // namespace

struct AesCtr::State {
  CipherCtx ctx;
};

AesCtr::AesCtr(ByteView key, ByteView iv16) {
  // The unique_ptr owns the state until every check has passed: when a constructor throws, its
  // destructor does not run, so a raw state_ set earlier would leak.
  auto state = std::make_unique<State>(State{new_cipher_ctx()});
  if (iv16.size() != 16) detail::fail("AES-CTR IV size");
  // Counter mode only XORs a keystream, so this encrypting setup serves decryption too.
  detail::check(EVP_EncryptInit_ex(state->ctx.get(), aes_ctr_for(key.size()), nullptr, key.data(),
                                   iv16.data()),
                "EVP_EncryptInit_ex(aes-ctr)");
  state_ = state.release();
}

// EVP_CIPHER_CTX_free wipes the expanded key.
AesCtr::~AesCtr() { delete state_; }

void AesCtr::apply(std::span<std::uint8_t> data) {
  in_chunks(data, [&](std::uint8_t* p, int n) {
    int out = 0;
    // Output is as long as input in counter mode, so out needs no look. The context remembers its
    // place even inside a block: 10 bytes and then 6 use up the same keystream block as 16 at
    // once.
    detail::check(EVP_EncryptUpdate(state_->ctx.get(), p, &out, p, n),
                  "EVP_EncryptUpdate(aes-ctr)");
  });
}

struct AesGcm::State {
  CipherCtx encrypt;
  CipherCtx decrypt;
};

// One context per direction of use, each keyed once; every call sets only the nonce.
AesGcm::AesGcm(ByteView key32) {
  if (key32.size() != 32) detail::fail("AES-256-GCM key size");
  auto state = std::make_unique<State>(State{new_cipher_ctx(), new_cipher_ctx()});
  // The nonce is left null here because it belongs to a message, not to the key.
  detail::check(EVP_EncryptInit_ex(state->encrypt.get(), EVP_aes_256_gcm(), nullptr, key32.data(),
                                   nullptr),
                "EVP_EncryptInit_ex(aes-256-gcm)");
  detail::check(EVP_DecryptInit_ex(state->decrypt.get(), EVP_aes_256_gcm(), nullptr, key32.data(),
                                   nullptr),
                "EVP_DecryptInit_ex(aes-256-gcm)");
  state_ = state.release();
}

AesGcm::~AesGcm() { delete state_; }

// The order is fixed: nonce, additional data, plaintext, final, tag. The caller must not repeat a
// nonce under the same key, since GCM then loses both secrecy and authenticity.
void AesGcm::seal(ByteView nonce12, ByteView aad, std::span<std::uint8_t> data,
                  std::uint8_t* tag16) {
  EVP_CIPHER_CTX* ctx = state_->encrypt.get();
  if (nonce12.size() != 12) detail::fail("AES-256-GCM nonce size");
  int n = 0;
  // Null cipher and key keep those set by the constructor, while the new nonce starts a fresh
  // message, whatever state the last call left.
  detail::check(EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce12.data()),
                "EVP_EncryptInit_ex");
  // A null output pointer marks the input as additional data, which is authenticated but not
  // encrypted and must come before any of the data.
  if (!aad.empty())
    detail::check(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())),
                  "EVP_EncryptUpdate(aad)");
  in_chunks(data, [&](std::uint8_t* p, int len) {
    detail::check(EVP_EncryptUpdate(ctx, p, &n, p, len), "EVP_EncryptUpdate");
  });
  // GCM has no padding, so the final step writes no bytes; it completes the tag, which can be read
  // only afterwards.
  detail::check(EVP_EncryptFinal_ex(ctx, nullptr, &n), "EVP_EncryptFinal_ex");
  detail::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag16), "EVP_CTRL_GCM_GET_TAG");
}

// GCM's tag covers the ciphertext, so libcrypto decrypts as it authenticates and reports the tag
// at the end; on a mismatch the decrypted bytes are wiped before returning, so nothing unverified
// leaves this function.
bool AesGcm::open(ByteView nonce12, ByteView aad, std::span<std::uint8_t> data,
                  const std::uint8_t* tag16) {
  EVP_CIPHER_CTX* ctx = state_->decrypt.get();
  if (nonce12.size() != 12) detail::fail("AES-256-GCM nonce size");
  int n = 0;
  detail::check(EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce12.data()),
                "EVP_DecryptInit_ex");
  // The expected tag has to be in place before the final step, which compares it. The const_cast
  // is needed because the control call takes a plain void pointer.
  detail::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                    const_cast<std::uint8_t*>(tag16)),
                "EVP_CTRL_GCM_SET_TAG");
  if (!aad.empty())
    detail::check(EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())),
                  "EVP_DecryptUpdate(aad)");
  in_chunks(data, [&](std::uint8_t* p, int len) {
    detail::check(EVP_DecryptUpdate(ctx, p, &n, p, len), "EVP_DecryptUpdate");
  });
  // A mismatch is an ordinary result, so it is returned as false instead of going through check(),
  // unlike the failures above.
  if (EVP_DecryptFinal_ex(ctx, nullptr, &n) == 1) return true;
  cleanse(data);
  return false;
}

}  // namespace quarnel::crypto
