#pragma once
// Identifiers and digests: UUID v4 in lower-case hyphenated text and lower-case hex SHA-256.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorla {

std::string new_uuid_v4();

std::string sha256_hex(std::string_view bytes);

// The digest of the whole file behind `fd`, read by positional reads (the file's offset stays
// where it is), or the errno of the read that failed.
std::expected<std::string, int> sha256_of_fd(int fd);

// Incremental SHA-256 for data that arrives in pieces (downloads, files).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // Lower-case hex of everything given so far; the object is spent afterwards.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quorla
