/*
 * Runs openssl through the shell to write a root and a leaf signed by it into one folder, then
 * hands back the root as text and the leaf as file paths. The first call does this work; later
 * calls get the same stored result, a failure included.
 */
#include "support/test_certificates.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace quorla::testing {

namespace {

Result<TestCertificates> make(const std::string& d) {
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    // The chain stops at the first command that fails. The order matters: signing the leaf needs
    // the root's certificate and key and the server's request, all written by the first two
    // commands.
    const bool made =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=root"
            " -keyout " +
            d + "/root.key -out " + d + "/root.pem") &&
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
            " -keyout " +
            d + "/server.key -out " + d + "/server.csr") &&
        run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/ext && openssl x509 -req -days 2 -in " + d +
            "/server.csr -CA " + d + "/root.pem -CAkey " + d + "/root.key -CAcreateserial -extfile " + d +
            "/ext -out " + d + "/server.pem");
    if (!made) return fail("the openssl command could not make the test certificates");
    std::ifstream in(d + "/root.pem");
    std::string root((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return TestCertificates{std::move(root), {d + "/server.pem", d + "/server.key"}};
}

}  // namespace

const Result<TestCertificates>& test_certificates() {
    // The folder lives until the process ends, so the files stay readable for every server.
    static const TempDir dir;
    static const Result<TestCertificates> certificates = make(dir.path().string());
    return certificates;
}

}  // namespace quorla::testing
