/*
 * Computes a SHA-256 over input that arrives in pieces, keeping OpenSSL's context behind a pointer
 * so that users of the class need no OpenSSL header. Construction starts the hash, update() feeds
 * it, and finishHex() closes it.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

namespace base {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Neither fails but for want of memory, which the first update would then meet.
    if (state_->ctx) {
        EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
    }
}
// Defaulted here and not in the header, because deleting the state needs its complete type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

}  // namespace base
