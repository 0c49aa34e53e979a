#pragma once
// A throw-away certificate authority for TLS tests: a root made for this test process and a
// leaf for 127.0.0.1 signed by it, written by the openssl command into a folder of their own.
// Trust the root through a client's extra-root option; serve the leaf with HttpServer.

#include <string>

#include "core/result.h"
#include "support/http_server.h"

namespace quorla::testing {

struct TestCertificates {
    std::string root_pem;  // the root's certificate, as PEM text
    TlsIdentity server;    // the 127.0.0.1 leaf and its key
};

// Made once per process on first use; an error when the openssl command failed.
const Result<TestCertificates>& test_certificates();

}  // namespace quorla::testing
