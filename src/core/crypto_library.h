#pragma once
// The functions of OpenSSL's libcrypto that the core calls (digests, reading certificates). The
// library is opened on first use instead of being linked, so that programs start without loading
// it.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/result.h"

namespace quorla {

struct CryptoLibrary {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init_ex = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final_ex = nullptr;
    decltype(&BIO_new_mem_buf) bio_new_mem_buf = nullptr;
    decltype(&BIO_free) bio_free = nullptr;
    decltype(&PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
    decltype(&X509_free) x509_free = nullptr;
    decltype(&ERR_clear_error) err_clear_error = nullptr;
};

// libcrypto, loaded by the first caller (from any thread); every later caller gets the same
// outcome. The error names the library and carries the loader's reason.
const Result<CryptoLibrary>& crypto_library();

}  // namespace quorla
