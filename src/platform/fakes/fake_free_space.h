#pragma once
// Free space that the test sets, or an error it makes the next reads return. Thread-safe: the
// recording thread reads while the test changes it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/free_space.h"

namespace quorla::platform {

class FakeFreeSpace final : public FreeSpace {
public:
    // Plenty of room (1 TiB) until told otherwise.
    FakeFreeSpace();

    void set_available(std::uint64_t bytes);
    // Every read fails with `error` until cleared with none.
    void set_error(std::optional<std::string> error);
    std::size_t reads() const;

    Result<std::uint64_t> available_bytes(const std::filesystem::path& folder) const override;

private:
    mutable std::mutex m_mutex;  // guards every field
    std::uint64_t m_available;
    std::optional<std::string> m_error;
    mutable std::size_t m_reads = 0;
};

}  // namespace quorla::platform
