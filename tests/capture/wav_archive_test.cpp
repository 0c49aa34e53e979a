// The recording file: what the writer puts on disk, and how the repair makes an interrupted
// file's header match its audio without losing any of it.
#include "capture/wav_archive.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <vector>

#include "support/temp_dir.h"
#include "support/wav_bytes.h"

namespace {

using quorla::capture::archive::repair_wav;
using quorla::capture::archive::WavWriter;
using quorla::testing::chunk;
using quorla::testing::data_chunk;
using quorla::testing::extensible_fmt_chunk;
using quorla::testing::f32le;
using quorla::testing::fmt_chunk;
using quorla::testing::read_bytes;
using quorla::testing::read_u32le;
using quorla::testing::riff;
using quorla::testing::TempDir;
using quorla::testing::u32le;
using quorla::testing::write_bytes;

// The 68 header bytes of a recording holding `data_bytes` bytes of frames, spelled out.
std::string expected_header(std::uint32_t data_bytes) {
    // The fields add up to 68 bytes, and the RIFF size leaves out its own first 8, hence 60 plus
    // the audio. The short binary fields pass their length explicitly because a plain literal
    // would end at its first zero byte. The byte rate is 16,000 frames times 8 bytes, which gives
    // 128,000.
    const std::string bytes[] = {"RIFF",
                                 u32le(60 + data_bytes),
                                 "WAVE",
                                 "fmt ",
                                 u32le(40),
                                 std::string("\xFE\xFF", 2),  // extensible format
                                 std::string("\x02\x00", 2),  // 2 channels
                                 u32le(16'000),
                                 u32le(128'000),
                                 std::string("\x08\x00", 2),  // block align
                                 std::string("\x20\x00", 2),  // 32 bits per sample
                                 std::string("\x16\x00", 2),  // extension size 22
                                 std::string("\x20\x00", 2),  // 32 valid bits
                                 u32le(3),                    // front left, front right
                                 std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16),
                                 "data",
                                 u32le(data_bytes)};
    std::string out;
    for (const auto& b : bytes) out += b;
    return out;
}

TEST(WavWriter, OneSecondRecordingHasTheExactLayout) {
    TempDir dir;
    const auto path = dir / "one-second.wav";
    {
        auto writer = WavWriter::create(path);
        ASSERT_TRUE(writer) << writer.error();
        // The left channel is a ramp, so each frame differs from the others and a lost, repeated
        // or shifted one would show up in the last-frame check below.
        for (int n = 0; n < 16'000; ++n) ASSERT_TRUE(writer->write_frame(n / 16'000.0f, -0.5f));
        EXPECT_EQ(writer->frames_written(), 16'000u);
        ASSERT_TRUE(writer->finalize());
    }
    const std::string file = read_bytes(path);
    // 16,000 frames of two 4-byte floats make 128,000 bytes, plus the 68-byte header.
    ASSERT_EQ(file.size(), 128'068u);
    EXPECT_EQ(file.substr(0, 68), expected_header(128'000));
    EXPECT_EQ(file.substr(68, 8), f32le(0.0f) + f32le(-0.5f));
    EXPECT_EQ(file.substr(68 + 8 * 15'999, 8), f32le(15'999 / 16'000.0f) + f32le(-0.5f));
}

TEST(WavWriter, FlushDescribesEverythingWrittenSoFar) {
    TempDir dir;
    const auto path = dir / "flushed.wav";
    write_bytes(path, "an older file that create must replace");
    auto writer = WavWriter::create(path);
    ASSERT_TRUE(writer) << writer.error();
    // Read while the writer is still open: create has already replaced the older contents with a
    // complete header that describes zero frames.
    EXPECT_EQ(read_bytes(path), expected_header(0));

    for (int n = 0; n < 1'000; ++n) ASSERT_TRUE(writer->write_frame(0.25f, 0.0f));
    // 1,000 frames do not fill the writer's 8,192-frame buffer, so flush has to push out the
    // samples as well as update both size fields. The file is then 68 + 8 * 1,000 = 8,068 bytes.
    ASSERT_TRUE(writer->flush());
    std::string file = read_bytes(path);
    ASSERT_EQ(file.size(), 8'068u);
    EXPECT_EQ(file.substr(0, 68), expected_header(8'000));

    // A writer dropped without finalising (an unwinding capture) still leaves a true header.
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(writer->write_frame(0.25f, 0.0f));
    { WavWriter dropped = std::move(*writer); }
    // The inner block has ended, so the moved-to writer's destructor has run. It had to write the
    // five buffered frames and then the sizes: 1,005 frames are 8,040 bytes.
    file = read_bytes(path);
    ASSERT_EQ(file.size(), 8'108u);
    EXPECT_EQ(file.substr(0, 68), expected_header(8'040));
}

TEST(WavWriter, WritesOnlyFiniteSamplesWithinFullScale) {
    TempDir dir;
    const auto path = dir / "odd-samples.wav";
    {
        auto writer = WavWriter::create(path);
        ASSERT_TRUE(writer) << writer.error();
        // Neither NaN nor infinity has a usable level, so both become silence, while finite values
        // out of range are clamped: 1.5 to 1.0 and -2.0 to -1.0.
        ASSERT_TRUE(
            writer->write_frame(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()));
        ASSERT_TRUE(writer->write_frame(1.5f, -2.0f));
        ASSERT_TRUE(writer->finalize());
        EXPECT_EQ(writer->write_frame(0.0f, 0.0f).error(), "The recording file is already closed");
    }
    // Comparing everything from byte 68 to the end also fixes the length at two frames, so the
    // write refused after finalize added nothing.
    EXPECT_EQ(read_bytes(path).substr(68), f32le(0.0f) + f32le(0.0f) + f32le(1.0f) + f32le(-1.0f));
}

TEST(WavWriter, ReportsTheSystemErrorWhenTheFileCannotBeCreated) {
    TempDir dir;
    // Only the parent folder is missing. Create does not make it, and the error is the bare system
    // text with no path added.
    auto writer = WavWriter::create(dir / "missing-folder" / "x.wav");
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), "No such file or directory");
}

// Lowers the largest file this process may write for the life of the object, with the
// signal that would otherwise end the process ignored: writes past it fail with EFBIG.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, so that no write can meet the lowered limit
    // while the signal's default action would still end the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        // Only the soft limit changes. The hard limit copied from the old value stays, which lets
        // the destructor raise the soft one again without privileges.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the constructor in reverse order: the limit goes back up first, and only then does
    // the signal regain its former handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = SIG_DFL;
};

// The limit is 66,604 bytes. The first full buffer ends at 65,604 and fits. The second would end
// at 131,140, so only its first 1,000 bytes have room and the write fails midway.
TEST(WavWriter, AFailedWriteLeavesAHeaderCountingOnlyTheFramesInTheFile) {
    TempDir dir;
    const auto path = dir / "full-disk.wav";
    auto writer = WavWriter::create(path);
    ASSERT_TRUE(writer) << writer.error();
    std::string failure;
    {
        // Room for the header, the first 8,192-frame buffer and part of the second.
        FileSizeLimit limit(68 + 8 * 8'192 + 1'000);
        // 20,000 frames are enough to fill the second buffer at 16,384, and the loop stops at the
        // first error so that later calls cannot replace its text.
        for (int n = 0; n < 20'000 && failure.empty(); ++n) {
            if (auto wrote = writer->write_frame(0.25f, -0.25f); !wrote) failure = wrote.error();
        }
    }
    EXPECT_EQ(failure, "File too large");
    EXPECT_FALSE(writer->out_of_space()) << "a size limit is not a full disk";
    // The 1,000 bytes that still fitted could hold 125 whole frames, yet a buffer counts only once
    // it is written completely.
    EXPECT_EQ(writer->frames_written(), 8'192u);
    // The limit covers the whole process, so its scope has to end before this call. By the time
    // finalize returns, the partial second buffer must be gone from the file, as the exact size
    // below shows.
    ASSERT_TRUE(writer->finalize());
    const std::string file = read_bytes(path);
    ASSERT_EQ(file.size(), 68u + 8 * 8'192);
    EXPECT_EQ(file.substr(0, 68), expected_header(8 * 8'192));
}

// ---- repair ----------------------------------------------------------------------------------

std::string frames(int count) {
    // Each frame is 8 bytes and carries its own index in both channels, with opposite signs, so
    // the byte comparisons notice a moved or missing frame.
    std::string out;
    for (int n = 0; n < count; ++n) out += f32le(n / 1000.0f) + f32le(-n / 1000.0f);
    return out;
}

// This chunk takes 48 bytes with its own header. After the 12-byte RIFF header it puts the data
// chunk at offset 60, the offset the cases below rely on.
const std::string kFloatFormat = extensible_fmt_chunk(3, 2, 16'000, 32, 8);

TEST(RepairWav, GivesAnInterruptedFileTheSizesOfItsWholeFrames) {
    struct Case {
        const char* name;
        std::string file;
        std::uint32_t data_offset;  // of the data chunk's header
        std::uint32_t want_data_bytes;
    };
    // The wanted size comes from the bytes actually present, rounded down to whole frames,
    // whatever the header claims. 8,005 bytes give 8,000, and ten frames give 80 despite a claim
    // of 8,000. In the last case a frame is 2 bytes, so 2,001 become 2,000. Its LIST chunk takes 8
    // + 3 + 1 pad byte = 12, which puts the data header at 48.
    const Case cases[] = {
        // Killed before the first sync: the header still describes no audio.
        {"1,000 frames and 5 stray bytes", riff(kFloatFormat + data_chunk(frames(1'000) + "\x01\x02\x03\x04\x05", 0)),
         60, 8'000},
        {"synced at 1,000 frames, 500 more written", riff(kFloatFormat + data_chunk(frames(1'500), 8'000)), 60, 12'000},
        {"size claims more than is on disk", riff(kFloatFormat + data_chunk(frames(10), 8'000)), 60, 80},
        {"odd LIST chunk before the format walked with its pad byte",
         riff(chunk("LIST", "abc") + fmt_chunk(1, 1, 16'000, 16, 2) + data_chunk(std::string(2'001, '\x11'), 0)),
         12 + 12 + 24, 2'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "meeting.wav";
        write_bytes(path, c.file);

        auto repaired = repair_wav(path);
        ASSERT_TRUE(repaired) << repaired.error();

        const std::string after = read_bytes(path);
        const std::size_t audio_start = c.data_offset + 8;
        // A tail shorter than a frame is cut off the file, not merely left out of the count.
        ASSERT_EQ(after.size(), audio_start + c.want_data_bytes);
        EXPECT_EQ(read_u32le(after, c.data_offset + 4), c.want_data_bytes);
        // The RIFF size is the file length minus 8, which equals the data header's offset plus the
        // audio bytes: 60 + 8,000 = 8,060 in the first case.
        EXPECT_EQ(read_u32le(after, 4), c.data_offset + c.want_data_bytes);
        // Everything but the two size fields is as it was, every whole frame included.
        std::string expected = c.file.substr(0, after.size());
        expected.replace(4, 4, u32le(c.data_offset + c.want_data_bytes));
        expected.replace(c.data_offset + 4, 4, u32le(c.want_data_bytes));
        EXPECT_EQ(after, expected);
    }
}

TEST(RepairWav, LeavesAFinalisedRecordingAsItIs) {
    TempDir dir;
    const auto path = dir / "finished.wav";
    {
        auto writer = WavWriter::create(path);
        ASSERT_TRUE(writer) << writer.error();
        for (int n = 0; n < 3'000; ++n) ASSERT_TRUE(writer->write_frame(0.1f, 0.2f));
        ASSERT_TRUE(writer->finalize());
    }
    const std::string before = read_bytes(path);
    ASSERT_TRUE(repair_wav(path));
    EXPECT_EQ(read_bytes(path), before);
}

TEST(RepairWav, RefusesWhatItCannotRepairAndLeavesTheFileUntouched) {
    struct Case {
        const char* name;
        std::string file;
        const char* error;
    };
    const std::string audio = frames(100);
    // The audio in these files is sound, so each refusal comes from the header or the chunk order.
    // A block align of 0 gives no frame size to count by. The oversized chunk would end at 20 +
    // 4,294,967,280 = 4,294,967,300, which wraps to 4 in 32 bits and would send the walk back to
    // the start of the file. The last case has a trailing LIST chunk but no audio to find.
    const Case cases[] = {
        {"43 bytes", std::string(43, 'x'), "Recording is empty, too large, or not a recoverable WAV"},
        {"not RIFF WAVE", "RIFX" + riff(kFloatFormat + data_chunk(audio)).substr(4),
         "Invalid recording header; original file retained"},
        {"44,100 Hz", riff(extensible_fmt_chunk(3, 2, 44'100, 32, 8) + data_chunk(audio)),
         "Unsupported recording format; original file retained"},
        {"block align 0", riff(fmt_chunk(3, 2, 16'000, 32, 0) + data_chunk(audio)),
         "Unsupported recording format; original file retained"},
        {"extensible sub-format of another kind", riff(extensible_fmt_chunk(2, 2, 16'000, 32, 8) + data_chunk(audio)),
         "Unsupported recording format; original file retained"},
        {"data before the format", riff(data_chunk(audio) + kFloatFormat), "Recording format header is missing"},
        {"chunk size past 4 GiB", riff(std::string("JUNK") + u32le(0xFFFF'FFF0) + kFloatFormat + data_chunk(audio)),
         "Invalid WAV chunk size"},
        {"no data chunk", riff(kFloatFormat + chunk("LIST", std::string(40, 'x'))),
         "Recording data header is missing; original file retained"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "meeting.wav";
        write_bytes(path, c.file);
        auto repaired = repair_wav(path);
        ASSERT_FALSE(repaired);
        EXPECT_EQ(repaired.error(), c.error);
        // Every refusal must come before the first write, since even a changed size field would
        // fail this comparison.
        EXPECT_EQ(read_bytes(path), c.file);
    }
}

TEST(RepairWav, NeverCreatesAMissingFile) {
    TempDir dir;
    const auto path = dir / "gone.wav";
    auto repaired = repair_wav(path);
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), "No such file or directory");
    // Opening for repair must not create the file, or a missing recording would turn into an empty
    // one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
