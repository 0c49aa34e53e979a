#include "capture/wav_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "capture/fd_write.h"
#include "capture/little_endian.h"

namespace quorla::capture::archive {

namespace {

constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 64;
// The RIFF size field counts 60 header bytes besides the data and must fit in 32 bits.
constexpr std::uint32_t kMaxFrames = (UINT32_MAX - 60) / kBytesPerFrame;
// About half a second of audio between writes to the operating system.
constexpr std::size_t kBufferBytes = 64 * 1024;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as stored in the file.
constexpr std::uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_tag(std::span<std::uint8_t> bytes, std::size_t at, std::string_view tag) {
    std::memcpy(bytes.data() + at, tag.data(), 4);
}

float sanitize(float sample) {
    if (!std::isfinite(sample)) return 0.0f;
    return std::clamp(sample, -1.0f, 1.0f);
}

void append_f32(std::vector<std::uint8_t>& buffer, float sample) {
    std::uint8_t bytes[4];
    put_u32(bytes, 0, std::bit_cast<std::uint32_t>(sample));
    buffer.insert(buffer.end(), bytes, bytes + 4);
}

// On failure `cause` (when given) receives the write's errno.
Status write_all(int fd, const std::uint8_t* data, std::size_t size, int* cause = nullptr) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (cause) *cause = errno;
            return fail(errno_text());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::array<std::uint8_t, kHeaderBytes> wav_header(std::uint32_t data_bytes) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    put_tag(h, 0, "RIFF");
    put_u32(h, kRiffSizeOffset, 60 + data_bytes);
    put_tag(h, 8, "WAVE");
    put_tag(h, 12, "fmt ");
    put_u32(h, 16, 40);
    put_u16(h, 20, 0xFFFE);
    put_u16(h, 22, kChannels);
    put_u32(h, 24, kSampleRate);
    put_u32(h, 28, kSampleRate * kBytesPerFrame);
    put_u16(h, 32, kBytesPerFrame);
    put_u16(h, 34, 32);
    put_u16(h, 36, 22);
    put_u16(h, 38, 32);
    put_u32(h, 40, 3);
    std::memcpy(h.data() + 44, kFloatSubFormat, sizeof kFloatSubFormat);
    put_tag(h, 60, "data");
    put_u32(h, kDataSizeOffset, data_bytes);
    return h;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(errno_text());
    const auto header = wav_header(0);
    TRY(write_all(fd.get(), header.data(), header.size()));
    return WavWriter(std::move(fd));
}

WavWriter::WavWriter(UniqueFd fd) : m_fd(std::move(fd)) { m_buffer.reserve(kBufferBytes); }

WavWriter::WavWriter(WavWriter&& other) noexcept = default;

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        if (m_fd) (void)finalize();
        m_fd = std::move(other.m_fd);
        m_buffer = std::move(other.m_buffer);
        m_frames = other.m_frames;
        m_out_of_space = other.m_out_of_space;
    }
    return *this;
}

WavWriter::~WavWriter() {
    if (m_fd) (void)finalize();
}

Status WavWriter::write_frame(float microphone, float system) {
    if (!m_fd) return fail("The recording file is already closed");
    if (m_frames >= kMaxFrames) return fail("The recording file has reached the largest size a WAV file can describe");
    append_f32(m_buffer, sanitize(microphone));
    append_f32(m_buffer, sanitize(system));
    ++m_frames;
    if (m_buffer.size() >= kBufferBytes) TRY(write_buffer());
    return {};
}

Status WavWriter::write_buffer() {
    if (m_buffer.empty()) return {};
    int cause = 0;
    auto written = write_all(m_fd.get(), m_buffer.data(), m_buffer.size(), &cause);
    if (!written) {
        if (cause == ENOSPC || cause == EDQUOT) m_out_of_space = true;
        // The buffer is dropped: its frames are not counted, and whatever part of it the
        // failed write left on disk is cut off, so the header describes exactly the frames in
        // the file and a later frame would still line up.
        m_frames -= static_cast<std::uint32_t>(m_buffer.size() / kBytesPerFrame);
        const off_t end = static_cast<off_t>(kHeaderBytes) + static_cast<off_t>(m_frames) * kBytesPerFrame;
        if (::ftruncate(m_fd.get(), end) != 0 || ::lseek(m_fd.get(), end, SEEK_SET) < 0) {
            // The size fields still count only whole frames written; a repair finds the rest.
        }
    }
    m_buffer.clear();
    return written;
}

Status WavWriter::flush() {
    if (!m_fd) return fail("The recording file is already closed");
    // After a failed write too the header describes the frames that are in the file.
    auto written = write_buffer();
    const std::uint32_t data_bytes = m_frames * kBytesPerFrame;
    TRY(write_u32_at(m_fd.get(), 60 + data_bytes, kRiffSizeOffset));
    TRY(write_u32_at(m_fd.get(), data_bytes, kDataSizeOffset));
    return written;
}

Status WavWriter::sync() {
    TRY(flush());
    while (::fsync(m_fd.get()) != 0) {
        if (errno != EINTR) return fail(errno_text());
    }
    return {};
}

Status WavWriter::finalize() {
    if (!m_fd) return fail("The recording file is already closed");
    auto flushed = flush();
    if (::close(m_fd.release()) != 0 && flushed) return fail(errno_text());
    return flushed;
}

}  // namespace quorla::capture::archive
