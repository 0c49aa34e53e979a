/*
 * Makes random UUID text with libuuid and computes SHA-256 through the function table that
 * crypto_library() hands out. Both one-call digests drive the same incremental object: construct
 * it, update it zero or more times, then finish it once. Hashing failures are thrown as
 * std::runtime_error, while a failed file read comes back as its errno.
 */
#include "core/ids.h"

#include <uuid/uuid.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/crypto_library.h"

namespace quorla {

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters of text plus the terminating NUL that libuuid writes; the returned string
    // leaves the NUL out.
    std::array<char, 37> text{};
    uuid_unparse_lower(raw, text.data());
    return std::string(text.data(), 36);
}

namespace {

struct MdCtxDeleter {
    const CryptoLibrary* crypto;
    void operator()(EVP_MD_CTX* c) const noexcept { crypto->md_ctx_free(c); }
};

// A digest never falls back to an empty one: without libcrypto, hashing fails loudly.
const CryptoLibrary& crypto_or_throw() {
    const auto& loaded = crypto_library();
    if (!loaded) throw std::runtime_error("SHA-256 is unavailable: " + loaded.error());
    return *loaded;
}

}  // namespace

// Only allocation can fail in these calls once the library is loaded, which is fatal like any
// other out-of-memory.
struct Sha256::Impl {
    // Must stay declared before `ctx`, whose initializer already calls through this reference.
    const CryptoLibrary& crypto = crypto_or_throw();
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx{crypto.md_ctx_new(), MdCtxDeleter{&crypto}};
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {
    const CryptoLibrary& crypto = m_impl->crypto;
    // The null test comes first, so a failed allocation throws before the context is used.
    if (!m_impl->ctx || crypto.digest_init_ex(m_impl->ctx.get(), crypto.sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (m_impl->crypto.digest_update(m_impl->ctx.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

std::string Sha256::finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (m_impl->crypto.digest_final_ex(m_impl->ctx.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High four bits first: the byte 0xAF becomes "af", and the 32 digest bytes become 64
        // characters.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::expected<std::string, int> sha256_of_fd(int fd) {
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        // A short read is fine, because `at` advances only by what arrived. An interrupted read is
        // retried at the same offset, and an empty file yields the digest of no bytes.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        at += got;
    }
    return digest.finish();
}

}  // namespace quorla
