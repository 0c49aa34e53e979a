// Header repair of a recording file whose recording was cut short: the size fields are only
// brought up to date at each sync, so after a crash the file holds more audio than they say.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include "capture/fd_write.h"
#include "capture/little_endian.h"
#include "capture/wav_archive.h"
#include "core/regular_file.h"

namespace quorla::capture::archive {

namespace {

constexpr const char* kSizeOutOfRange = "Recording is empty, too large, or not a recoverable WAV";
constexpr const char* kNotRiffWave = "Invalid recording header; original file retained";
constexpr const char* kUnsupportedFormat = "Unsupported recording format; original file retained";
constexpr const char* kFormatMissing = "Recording format header is missing";
constexpr const char* kBadChunkSize = "Invalid WAV chunk size";
constexpr const char* kDataMissing = "Recording data header is missing; original file retained";

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

template <std::size_t N>
Result<std::array<std::uint8_t, N>> read_at(int fd, std::uint32_t offset) {
    std::array<std::uint8_t, N> bytes{};
    std::size_t done = 0;
    while (done < N) {
        ssize_t n = ::pread(fd, bytes.data() + done, N - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        if (n == 0) return fail("unexpected end of file");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag) {
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// The block align of an accepted format chunk at `offset`, or the reason it is refused.
Result<std::uint16_t> read_format(int fd, std::uint32_t offset, std::uint32_t chunk_size) {
    TRY_ASSIGN(auto fmt, read_at<16>(fd, offset + 8));
    std::uint16_t format = get_u16(fmt, 0);
    const std::uint32_t sample_rate = get_u32(fmt, 4);
    const std::uint16_t block_align = get_u16(fmt, 12);
    if (chunk_size >= 40 && format == kFormatExtensible) {
        TRY_ASSIGN(auto extension, read_at<24>(fd, offset + 24));
        format = get_u16(extension, 8);  // the first two bytes of the sub-format identifier
    }
    if (block_align == 0 || sample_rate != kSampleRate || (format != kFormatPcm && format != kFormatFloat)) {
        return fail(kUnsupportedFormat);
    }
    return block_align;
}

// Makes the data chunk at `offset` run to the end of the file in whole frames.
Status rewrite_data_sizes(int fd, std::uint32_t file_size, std::uint32_t offset, std::uint16_t block_align) {
    const std::uint32_t available = file_size - offset - 8;
    // Only a partly written last frame is cut: less than one block, never a whole frame.
    const std::uint32_t data_length = available - available % block_align;
    const std::uint32_t new_size = offset + 8 + data_length;
    if (new_size < file_size && ::ftruncate(fd, new_size) != 0) return fail(errno_text());
    TRY(write_u32_at(fd, offset + data_length, 4));
    TRY(write_u32_at(fd, data_length, offset + 4));
    if (::fsync(fd) != 0) return fail(errno_text());
    return {};
}

}  // namespace

Status repair_wav(const std::filesystem::path& path) {
    // Read and write, never create or truncate: this file is the only copy of the meeting.
    TRY_ASSIGN(UniqueFd fd, open_regular_file(path, O_RDWR));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
    if (st.st_size < 44 || st.st_size > static_cast<off_t>(UINT32_MAX)) return fail(kSizeOutOfRange);
    const auto file_size = static_cast<std::uint32_t>(st.st_size);

    TRY_ASSIGN(auto riff, read_at<12>(fd.get(), 0));
    if (!has_tag(riff, 0, "RIFF") || !has_tag(riff, 8, "WAVE")) return fail(kNotRiffWave);

    std::optional<std::uint16_t> block_align;
    std::uint32_t offset = 12;
    for (;;) {
        TRY_ASSIGN(auto chunk, read_at<8>(fd.get(), offset));
        const std::uint32_t size = get_u32(chunk, 4);
        if (has_tag(chunk, 0, "fmt ")) {
            TRY_ASSIGN(block_align, read_format(fd.get(), offset, size));
        } else if (has_tag(chunk, 0, "data")) {
            if (!block_align) return fail(kFormatMissing);
            return rewrite_data_sizes(fd.get(), file_size, offset, *block_align);
        }
        std::uint32_t next = 0;
        if (__builtin_add_overflow(offset, 8u, &next) || __builtin_add_overflow(next, size, &next) ||
            __builtin_add_overflow(next, size % 2, &next)) {
            return fail(kBadChunkSize);
        }
        if (std::uint64_t{next} + 8 > file_size) return fail(kDataMissing);
        offset = next;
    }
}

}  // namespace quorla::capture::archive
