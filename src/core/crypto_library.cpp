/*
 * Fills a table of libcrypto function pointers by looking up each symbol by name. The first step
 * that fails ends the load with its error, so a caller gets a complete table or a failure, never a
 * table with null entries.
 */
#include "core/crypto_library.h"

#include "core/shared_library.h"

namespace quorla {

namespace {

Result<CryptoLibrary> load_crypto() {
    // The soname pins OpenSSL's version 3 ABI, which the pointer types taken from the OpenSSL
    // headers must match.
    TRY_ASSIGN(const auto library, SharedLibrary::open("libcrypto.so.3"));
    CryptoLibrary crypto;
    TRY(library.resolve("EVP_MD_CTX_new", crypto.md_ctx_new));
    TRY(library.resolve("EVP_MD_CTX_free", crypto.md_ctx_free));
    TRY(library.resolve("EVP_sha256", crypto.sha256));
    TRY(library.resolve("EVP_DigestInit_ex", crypto.digest_init_ex));
    TRY(library.resolve("EVP_DigestUpdate", crypto.digest_update));
    TRY(library.resolve("EVP_DigestFinal_ex", crypto.digest_final_ex));
    TRY(library.resolve("BIO_new_mem_buf", crypto.bio_new_mem_buf));
    TRY(library.resolve("BIO_free", crypto.bio_free));
    TRY(library.resolve("PEM_read_bio_X509", crypto.pem_read_bio_x509));
    TRY(library.resolve("X509_free", crypto.x509_free));
    TRY(library.resolve("ERR_clear_error", crypto.err_clear_error));
    return crypto;
}

}  // namespace

const Result<CryptoLibrary>& crypto_library() { return load_once<load_crypto>(); }

}  // namespace quorla
