// Finite-field Diffie-Hellman (RFC 4253 section 8) over the Oakley groups, with libcrypto's BIGNUM.
// The primes come from libcrypto's own copies of RFC 2409 section 6.2 (group 1) and RFC 3526
// section 3 (group 14); the generator is 2.
#include <openssl/bn.h>

#include "crypto/crypto.hpp"
#include "crypto/libcrypto.hpp"

namespace quarnel::crypto {

namespace {
using Bn = detail::Owned<BIGNUM>;
using BnCtx = detail::Owned<BN_CTX>;

Bn new_bn() { return Bn(detail::check_ptr(BN_new(), "BN_new")); }
BnCtx new_bn_ctx() { return BnCtx(detail::check_ptr(BN_CTX_secure_new(), "BN_CTX_secure_new")); }

Bytes to_bytes(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}
}  // namespace

struct DhKeyPair::State {
  Bn p;
  Bn x;  // private exponent
  Bn e;  // g^x mod p
};

// x is drawn uniformly from [2, p-2]: full-size exponents, no assumption about the group order.
DhKeyPair::DhKeyPair(DhGroup group) {
  auto state = std::make_unique<State>();
  BIGNUM* p = group == DhGroup::Group1 ? BN_get_rfc2409_prime_1024(nullptr)
                                       : BN_get_rfc3526_prime_2048(nullptr);
  state->p.reset(detail::check_ptr(p, "BN_get_rfc_prime"));
  BnCtx ctx = new_bn_ctx();
  Bn range = new_bn();
  detail::check(BN_sub(range.get(), state->p.get(), BN_value_one()), "BN_sub");
  detail::check(BN_sub_word(range.get(), 2), "BN_sub_word");  // p-3 values: [0, p-4]
  state->x.reset(detail::check_ptr(BN_secure_new(), "BN_secure_new"));
  detail::check(BN_priv_rand_range_ex(state->x.get(), range.get(), 0, ctx.get()),
                "BN_priv_rand_range_ex");
  detail::check(BN_add_word(state->x.get(), 2), "BN_add_word");
  BN_set_flags(state->x.get(), BN_FLG_CONSTTIME);
  Bn g = new_bn();
  detail::check(BN_set_word(g.get(), 2), "BN_set_word");
  state->e = new_bn();
  detail::check(BN_mod_exp(state->e.get(), g.get(), state->x.get(), state->p.get(), ctx.get()),
                "BN_mod_exp");
  state_ = state.release();
}

// BN_clear_free wipes the private exponent.
DhKeyPair::~DhKeyPair() { delete state_; }

Bytes DhKeyPair::public_value() const { return to_bytes(state_->e.get()); }

// RFC 4253 section 8: values outside [1, p-1] are not to be accepted; 1 and p-1 are rejected as
// well because they confine the shared secret to {1, p-1}.
std::optional<SecretBytes> DhKeyPair::shared(ByteView peer_unsigned_be) const {
  Bn f(detail::check_ptr(BN_bin2bn(peer_unsigned_be.data(),
                                   static_cast<int>(peer_unsigned_be.size()), nullptr),
                         "BN_bin2bn"));
  Bn p_minus_1 = new_bn();
  detail::check(BN_sub(p_minus_1.get(), state_->p.get(), BN_value_one()), "BN_sub");
  if (BN_cmp(f.get(), BN_value_one()) <= 0 || BN_cmp(f.get(), p_minus_1.get()) >= 0)
    return std::nullopt;
  BnCtx ctx = new_bn_ctx();
  Bn k(detail::check_ptr(BN_secure_new(), "BN_secure_new"));
  detail::check(BN_mod_exp(k.get(), f.get(), state_->x.get(), state_->p.get(), ctx.get()),
                "BN_mod_exp");
  SecretBytes secret(static_cast<std::size_t>(BN_num_bytes(k.get())));
  BN_bn2bin(k.get(), secret.data());
  return secret;
}

}  // namespace quarnel::crypto
