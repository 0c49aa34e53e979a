/*
 * Opens a PCM or float WAV file and reads any stretch of it as mono floats. open runs read_header,
 * which walks the chunks up to the audio data and records the layout and where the data starts;
 * read relies on those fields to seek, decode each stored sample and average the channels of a
 * frame. Reads move the shared file position and reuse m_scratch, so calls on one object must not
 * overlap. Errors come back as results with a readable message.
 */
#include "transcription/mono_wav.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/log.h"
#include "core/regular_file.h"
#include "core/sample_rate.h"

namespace quorla::transcription {

namespace {

constexpr std::size_t kReadBufferBytes = 8192;
constexpr const char* kShortRead = "Failed to read enough bytes.";
constexpr const char* kNoMemory = "Not enough memory to transcribe this recording. The audio was retained.";

std::string errno_text() { return std::system_category().message(errno); }

// WAV numbers are little-endian; assembling them byte by byte works on any host and at any
// alignment. The bytes 80 3E give 0x3E80, which is 16000.
std::uint16_t u16_at(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t u32_at(const unsigned char* b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

// The ways a sample can be stored that this reader understands.
enum class Encoding { U8, S16, S24, S24In4, S32, F32 };

// Both widths matter, since 24-bit samples may be packed in three bytes or stored in four, and the
// stride and decoding follow from the pair. Combinations not listed are refused.
Result<Encoding> encoding_of(SampleFormat format, std::uint16_t bits, std::uint16_t bytes) {
    if (format == SampleFormat::Float) {
        if (bits == 32 && bytes == 4) return Encoding::F32;
    } else if (bits == 8 && bytes == 1) {
        return Encoding::U8;
    } else if (bits == 16 && bytes == 2) {
        return Encoding::S16;
    } else if (bits == 24 && bytes == 3) {
        return Encoding::S24;
    } else if (bits == 24 && bytes == 4) {
        return Encoding::S24In4;
    } else if (bits == 32 && bytes == 4) {
        return Encoding::S32;
    }
    return fail(fmt::format("unsupported sample width of {} bits in {} bytes", bits, bytes));
}

// Maps a stored integer sample to about -1 to 1 by dividing by the magnitude of its most negative
// value. Floats pass through unscaled, so they may exceed that range.
float decode(Encoding encoding, const unsigned char* b) {
    switch (encoding) {
        // Eight-bit samples are unsigned around 128: byte 0 becomes -1 and byte 255 becomes
        // 127/128.
        case Encoding::U8: return static_cast<float>(int{b[0]} - 128) / 128.0f;
        case Encoding::S16: return static_cast<float>(static_cast<std::int16_t>(u16_at(b))) / 32768.0f;
        case Encoding::S24:
        case Encoding::S24In4: {
            // Sign-extend the low three bytes.
            const std::uint32_t raw = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
            // Shifting left puts the sample's sign bit on top, and the signed shift back copies it
            // down: FF FF FF becomes -1, not 16777215. A fourth byte is ignored.
            return static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8) / 8388608.0f;
        }
        case Encoding::S32: return static_cast<float>(static_cast<std::int32_t>(u32_at(b))) / 2147483648.0f;
        case Encoding::F32: {
            const float value = std::bit_cast<float>(u32_at(b));
            // A damaged file may hold NaN or infinities; they would poison a whole window's mean.
            return std::isfinite(value) ? value : 0.0f;
        }
    }
    return 0.0f;
}

}  // namespace

Result<MonoWav> MonoWav::open(const std::filesystem::path& path) {
    MonoWav wav;
    auto file = open_regular_stream(path);
    if (!file) return fail("Failed to open WAV: " + file.error());
    wav.m_file.reset(file->release());
    // The buffer has to be set before the first read from the stream, so this comes ahead of
    // read_header.
    std::setvbuf(wav.m_file.get(), nullptr, _IOFBF, kReadBufferBytes);
    if (auto header = wav.read_header(); !header) return fail("Failed to open WAV: " + header.error());
    if (wav.m_sample_rate != kSampleRate || wav.m_channels == 0) {
        return fail("Transcription requires 16 kHz audio with at least one channel");
    }
    return wav;
}

// Expects the stream at its start and returns at the first data chunk. A file without one ends in
// the short-read error, as the loop has no other normal exit.
Status MonoWav::read_header() {
    std::FILE* file = m_file.get();
    auto read_exact = [file](unsigned char* into, std::size_t size) -> Status {
        if (std::fread(into, 1, size, file) == size) return {};
        if (std::ferror(file)) return fail(errno_text());
        return fail(kShortRead);
    };
    // Seeking past the end of a file succeeds, so a chunk claiming too much is noticed by the next
    // read_exact rather than here.
    auto skip = [file](std::uint64_t bytes) -> Status {
        if (bytes > 0 && fseeko(file, static_cast<off_t>(bytes), SEEK_CUR) != 0) return fail(errno_text());
        return {};
    };

    unsigned char riff[12];
    TRY(read_exact(riff, sizeof riff));
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return fail("not a RIFF WAVE file");
    }
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        TRY(read_exact(chunk, sizeof chunk));
        const std::uint32_t size = u32_at(chunk + 4);
        // Chunks are padded to an even length that the size field leaves out: size 5 occupies 6
        // bytes. The sum is 64-bit so that the largest odd size does not wrap to zero.
        const std::uint64_t padded = std::uint64_t{size} + size % 2;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return fail("the format chunk is too short");
            unsigned char fmt_bytes[16];
            TRY(read_exact(fmt_bytes, sizeof fmt_bytes));
            std::uint16_t tag = u16_at(fmt_bytes);
            m_channels = u16_at(fmt_bytes + 2);
            m_sample_rate = u32_at(fmt_bytes + 4);
            m_block_align = u16_at(fmt_bytes + 12);
            m_bits_per_sample = u16_at(fmt_bytes + 14);
            std::uint64_t consumed = 16;
            // The extensible form stores its real format tag further on: 16 bytes are read
            // already, so offset 8 of the extension is offset 24 of the chunk.
            if (tag == 0xFFFE) {
                if (size < 40) return fail("the extensible format chunk is too short");
                unsigned char extension[24];
                TRY(read_exact(extension, sizeof extension));
                tag = u16_at(extension + 8);  // the sub-format identifier starts with the format tag
                consumed = 40;
            }
            if (tag == 1) {
                m_format = SampleFormat::Integer;
            } else if (tag == 3) {
                m_format = SampleFormat::Float;
            } else {
                return fail(fmt::format("unsupported audio format {}", tag));
            }
            // The size checks above guarantee at least the consumed bytes, so this unsigned
            // subtraction cannot wrap.
            TRY(skip(padded - consumed));
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return fail("the data chunk comes before the format chunk");
            const off_t here = ftello(file);
            if (here < 0) return fail(errno_text());
            m_data_offset = static_cast<std::uint64_t>(here);
            // No channels or a block smaller than one sample per channel: nothing readable.
            m_bytes_per_sample = m_channels == 0 ? 0 : static_cast<std::uint16_t>(m_block_align / m_channels);
            // Counts samples across all channels from the chunk's stated size, dropping a partial
            // one at the end. A stereo block of 4 bytes gives 2 bytes per sample, so 64000 bytes
            // hold 32000 samples. Whether the file is really that long shows when reading.
            m_total_samples = m_bytes_per_sample == 0 ? 0 : size / m_bytes_per_sample;
            return {};
        } else {
            TRY(skip(padded));
        }
    }
}

// Replaces out with up to frame_count mono frames, fewer when the audio ends sooner. Starting
// exactly at the end gives an empty success; starting beyond it fails before out is touched. After
// a later failure out may hold part of the stretch.
Status MonoWav::read(std::uint32_t first_frame, std::uint32_t frame_count, std::vector<float>& out) {
    const std::uint32_t total = total_frames();
    if (first_frame > total) return fail("Invalid WAV position: the position is past the end of the audio");
    const std::uint32_t count = std::min(frame_count, total - first_frame);
    // Widened before multiplying, since a byte offset can exceed 32 bits. With data at 44 and
    // 4-byte frames, frame 16000 starts at 64044.
    const std::uint64_t position = m_data_offset + std::uint64_t{first_frame} * m_block_align;
    if (fseeko(m_file.get(), static_cast<off_t>(position), SEEK_SET) != 0) {
        return fail("Invalid WAV position: " + errno_text());
    }
    out.clear();
    try {
        // Reserving everything first turns a lack of memory into an error here and keeps push_back
        // below from reallocating.
        out.reserve(count);
    } catch (const std::bad_alloc&) {
        log::error("Reading WAV audio failed", {{"error", fmt::format("no memory for {} samples", count)}});
        return fail(kNoMemory);
    } catch (const std::length_error&) {
        log::error("Reading WAV audio failed", {{"error", fmt::format("{} samples exceed a buffer's size", count)}});
        return fail(kNoMemory);
    }
    // Leaves before the division by m_block_align and the encoding check, so an empty read
    // succeeds even for an unsupported sample width.
    if (count == 0) return {};

    auto encoding = encoding_of(m_format, m_bits_per_sample, m_bytes_per_sample);
    if (!encoding) return fail("Invalid WAV audio: " + encoding.error());
    // At least one frame, even if a single frame is larger than the buffer; 4-byte frames give
    // 2048 per read.
    const std::size_t frames_per_read = std::max<std::size_t>(1, kReadBufferBytes / m_block_align);
    m_scratch.resize(frames_per_read * m_block_align);
    const float channels = static_cast<float>(m_channels);

    while (out.size() < count) {
        const std::size_t wanted = std::min<std::size_t>(frames_per_read, count - out.size());
        // With the frame as the item size, fread counts whole frames, so a cut-off last frame is
        // not decoded.
        const std::size_t got = std::fread(m_scratch.data(), m_block_align, wanted, m_file.get());
        for (std::size_t f = 0; f < got; ++f) {
            const unsigned char* frame = m_scratch.data() + f * m_block_align;
            float sum = 0.0f;
            // Channels sit side by side within a frame, while the step between frames is
            // m_block_align, so spare bytes after the last channel are skipped.
            for (std::uint16_t c = 0; c < m_channels; ++c) sum += decode(*encoding, frame + c * m_bytes_per_sample);
            // The mean keeps the mono level within the channels' range: 0.5 and -0.1 give 0.2.
            out.push_back(sum / channels);
        }
        // A short read means an error or a file shorter than its header says; continuing would
        // loop without progress.
        if (got < wanted) {
            if (std::ferror(m_file.get())) return fail("Invalid WAV audio: " + errno_text());
            return fail(std::string("Invalid WAV audio: ") + kShortRead);
        }
    }
    if (out.size() < count) return fail("The WAV file ended before all audio could be read.");
    return {};
}

}  // namespace quorla::transcription
