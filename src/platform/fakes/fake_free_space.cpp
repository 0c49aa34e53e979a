/*
 * Reports a scripted amount of free space, or a scripted error, and counts how often it was asked.
 */
#include "platform/fakes/fake_free_space.h"

namespace quorla::platform {

// Starts at 2^40 bytes, which is 1 TiB.
FakeFreeSpace::FakeFreeSpace() : m_available(std::uint64_t{1} << 40) {}

void FakeFreeSpace::set_available(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_available = bytes;
}

void FakeFreeSpace::set_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

std::size_t FakeFreeSpace::reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

Result<std::uint64_t> FakeFreeSpace::available_bytes(const std::filesystem::path&) const {
    std::lock_guard lock(m_mutex);
    ++m_reads;
    // An error hides the amount without losing it: clearing the error brings the same number back.
    // The path is ignored.
    if (m_error) return fail(*m_error);
    return m_available;
}

}  // namespace quorla::platform
