/*
 * Stores one JSON text durably in a file of two slots, numbering each write with a rising
 * generation. read() picks the newest slot whose checksum holds and remembers its number, and
 * write() then goes to the other slot with the next number. reserve() makes the file ahead of
 * need, so the usual order is read, reserve, then writes. An open descriptor means that the slot
 * size is known, and without one a write builds a new file.
 */
#include "app/edit_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"

namespace quorla::app {

namespace {

namespace fs = std::filesystem;

constexpr std::array<char, 8> kMagic = {'Q', 'K', 'E', 'J', 'v', '1', '\0', '\0'};
// Eight bytes each for magic, generation, length and checksum, at offsets 0, 8, 16 and 24. The
// text starts at byte 32 of its slot.
constexpr std::size_t kHeaderBytes = 32;
// A file larger than this is no journal of ours.
constexpr std::uint64_t kMaxFileBytes = 256ULL * 1024 * 1024;

struct Header {
    std::uint64_t generation = 0;
    std::uint64_t length = 0;
    std::uint64_t checksum = 0;
};

// Mixes the eight generation bytes, lowest first, and then the text. Because the generation takes
// part, a slot whose number and text come from different writes does not match either.
std::uint64_t checksum_of(std::string_view text, std::uint64_t generation) {
    std::uint64_t hash = 1469598103934665603ULL;
    auto mix = [&](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    };
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(generation >> (8 * i)));
    for (char c : text) mix(static_cast<unsigned char>(c));
    return hash;
}

// Writes the lowest byte first whatever the machine's own order: 0x0102 becomes 02 01 and six zero
// bytes. get64 reverses exactly this, so the two must change together.
void put64(unsigned char* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint64_t get64(const unsigned char* in) {
    std::uint64_t value = 0;
    // The cast comes before the shift because a byte would otherwise be widened only to int, too
    // narrow for shifts of up to 56 bits.
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// pwrite may take only part of the data, so the loop moves on by what was written: if 60 of 100
// bytes go out, the next call writes 40 at offset + 60. An interrupted call is simply repeated.
Status write_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t wrote = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
        offset += static_cast<std::uint64_t>(wrote);
    }
    return {};
}

Status read_all(int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        // Zero means the end of the file. Without this check the loop would repeat forever on a
        // file shorter than its slots.
        if (got == 0) return fail("the file ends early");
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

// The slot's text: header then text, in one buffer.
std::string slot_bytes(std::string_view text, std::uint64_t generation) {
    // A text of 10 bytes gives 42 bytes to write. Whatever an older, longer text left behind them
    // in the slot stays there, and the stored length keeps it from being read.
    std::string out(kHeaderBytes + text.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, kMagic.data(), kMagic.size());
    put64(bytes + 8, generation);
    put64(bytes + 16, text.size());
    put64(bytes + 24, checksum_of(text, generation));
    std::memcpy(out.data() + kHeaderBytes, text.data(), text.size());
    return out;
}

// Syncing the folder makes a rename inside it last through a power loss. errno is saved before
// close, which may overwrite it.
Status sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) return fail(errno_text(error));
    return {};
}

}  // namespace

EditJournal::EditJournal(fs::path path) : m_path(std::move(path)) {}

EditJournal::~EditJournal() { close(); }

// m_generation is kept on purpose, so numbering goes on when a new file takes the place of the old
// one. With m_fd at -1 the next write builds a file.
void EditJournal::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_slot_bytes = 0;
    m_newest_slot = -1;
}

Status EditJournal::open_existing() {
    close();
    // Only a regular file of ours is read: a link, a folder or a pipe planted in its place is
    // refused without following or blocking on it.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno == ELOOP ? std::string("it is a link, not a file") : errno_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("it is not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Two equal slots need an even size with room for two headers, at least 64 bytes. The file as
    // first made has 4 MiB, which gives slots of 2 MiB.
    if (size > kMaxFileBytes || size % 2 != 0 || size < 2 * kHeaderBytes) {
        ::close(fd);
        return fail(fmt::format("its size of {} bytes is not one it writes", size));
    }
    // The members are set only after every check has passed, so a refused file leaves the journal
    // closed.
    m_fd = fd;
    m_slot_bytes = size / 2;
    return {};
}

Result<std::optional<Json>> EditJournal::read() {
    // Every fault found from here on ends the same way: the file is closed, renamed out of the
    // way, and described in a sentence that is both logged and returned. The new name is mentioned
    // only if the rename worked.
    auto damaged = [&](const std::string& what) -> Result<std::optional<Json>> {
        close();
        fs::path aside = m_path;
        aside += ".damaged";
        std::error_code error;
        fs::rename(m_path, aside, error);
        std::string sentence = fmt::format(
            "The file of unsaved edits {} could not be read ({}), so the edits Quorla kept in it when it last ran "
            "could not be recovered.",
            m_path.string(), what);
        if (!error) sentence += fmt::format(" It was set aside as {}.", aside.string());
        log::warn(sentence);
        return fail(sentence);
    };

    std::error_code error;
    const auto status = fs::symlink_status(m_path, error);
    if (error || status.type() == fs::file_type::not_found) {
        close();
        return std::optional<Json>();
    }
    if (status.type() == fs::file_type::regular) {
        std::error_code size_error;
        if (fs::file_size(m_path, size_error) == 0 && !size_error) {
            close();
            return std::optional<Json>();
        }
    }
    if (auto opened = open_existing(); !opened) return damaged(opened.error());

    // `blank` is a header of zero bytes only, as in room set aside and not yet written. `header`
    // is filled only if the magic matches and the length fits the slot.
    struct Slot {
        bool blank = false;
        std::optional<Header> header;
    };
    std::array<Slot, 2> slots;
    for (int i = 0; i < 2; ++i) {
        std::array<unsigned char, kHeaderBytes> raw{};
        if (auto got = read_all(m_fd, reinterpret_cast<char*>(raw.data()), raw.size(), i * m_slot_bytes); !got)
            return damaged(got.error());
        slots[i].blank = std::all_of(raw.begin(), raw.end(), [](unsigned char b) { return b == 0; });
        if (std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0) continue;
        Header header{get64(raw.data() + 8), get64(raw.data() + 16), get64(raw.data() + 24)};
        // Bounds the allocation and the read below to the slot. In a slot of 2 MiB, or 2097152
        // bytes, the longest text is 2097120 bytes.
        if (header.length > m_slot_bytes - kHeaderBytes) continue;
        slots[i].header = header;
    }

    // The newest slot whose text matches its checksum; a write cut short fails it and the
    // other slot holds the text before it.
    std::optional<std::string> best_text;
    // Two passes are enough for two slots. With generations 7 and 8 the first pass tries 8; if its
    // checksum fails, that header is dropped and the second pass takes 7. The next write then goes
    // over the spoiled slot as generation 8 again.
    for (int pass = 0; pass < 2; ++pass) {
        int pick = -1;
        for (int i = 0; i < 2; ++i) {
            if (!slots[i].header) continue;
            if (pick < 0 || slots[i].header->generation > slots[pick].header->generation) pick = i;
        }
        if (pick < 0) break;
        std::string text(slots[pick].header->length, '\0');
        if (auto got = read_all(m_fd, text.data(), text.size(), pick * m_slot_bytes + kHeaderBytes); !got)
            return damaged(got.error());
        if (checksum_of(text, slots[pick].header->generation) == slots[pick].header->checksum) {
            m_generation = slots[pick].header->generation;
            m_newest_slot = pick;
            best_text = std::move(text);
            break;
        }
        slots[pick].header.reset();
        slots[pick].blank = false;
    }
    if (!best_text) {
        // Room set aside and never written is no damage.
        if (slots[0].blank && slots[1].blank) return std::optional<Json>();
        // This includes one blank slot beside a spoiled one: the very first write was cut short,
        // so there were edits to lose.
        return damaged("neither of its two copies is whole");
    }
    auto payload = parse_json(*best_text);
    if (!payload || !payload->is_object()) return damaged("its text is not what Quorla writes");
    return std::optional<Json>(std::move(*payload));
}

// After a successful read() of an existing file the descriptor is already open and nothing is left
// to do. Otherwise a regular file is opened as it is and never overwritten here, and only when
// there is none is a new one made with both slots blank.
Status EditJournal::reserve() {
    if (m_fd >= 0) return {};
    std::error_code error;
    if (fs::symlink_status(m_path, error).type() == fs::file_type::regular) {
        if (auto opened = open_existing(); opened) return {};
        return fail(fmt::format("The file of unsaved edits {} cannot be used", m_path.string()));
    }
    return replace_with_larger(std::string());
}

// Builds the new file completely under a temporary name and renames it over the old one. Until the
// rename succeeds the old file, its descriptor and the members are untouched, so a failure loses
// nothing already stored. The slot size doubles until header and text fit: a text of 5 MiB takes
// slots of 8 MiB and a file of 16 MiB. An empty text only reserves room.
Status EditJournal::replace_with_larger(const std::string& text) {
    std::uint64_t slot = kEditJournalSlotBytes;
    while (slot < kHeaderBytes + text.size()) slot *= 2;
    if (2 * slot > kMaxFileBytes) return fail("The unsaved edits are too large to keep on disk");
    fs::path temporary = m_path;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    // O_EXCL insists on a file made by this call, after any leftover was unlinked, and 0600 keeps
    // the edits readable by the user alone.
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Could not make the file of unsaved edits: " + errno_text(errno));
    auto failed = [&](const std::string& what) -> Status {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail("Could not make the file of unsaved edits: " + what);
    };
    // The room is taken now, while there is space, so that writes later need none.
    if (const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(2 * slot)); error != 0)
        return failed(errno_text(error));
    const std::uint64_t generation = m_generation + 1;
    if (!text.empty()) {
        const std::string bytes = slot_bytes(text, generation);
        if (auto wrote = write_all(fd, bytes.data(), bytes.size(), 0); !wrote) return failed(wrote.error());
    }
    // Must come before the rename, or a crash could leave the journal's name on a file whose
    // contents never reached the disk.
    if (::fsync(fd) != 0) return failed(errno_text(errno));
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) return failed(errno_text(errno));
    (void)sync_folder(m_path.parent_path());
    // Drops the descriptor of the replaced file, which would still accept writes that nobody could
    // find by name. It also resets the slot fields, so they are set after it.
    close();
    m_fd = fd;
    m_slot_bytes = slot;
    if (!text.empty()) {
        m_generation = generation;
        m_newest_slot = 0;
    }
    return {};
}

// Writes in place when the text fits, else through a larger file. The slot is the one without the
// newest text: 1 after 0, and 0 after 1 or when neither holds a text.
Status EditJournal::write(const Json& payload) {
    const std::string text = to_compact_json(payload);
    if (m_fd < 0 || kHeaderBytes + text.size() > m_slot_bytes) return replace_with_larger(text);
    const int slot = m_newest_slot == 0 ? 1 : 0;
    const std::uint64_t generation = m_generation + 1;
    const std::string bytes = slot_bytes(text, generation);
    TRY_CTX(write_all(m_fd, bytes.data(), bytes.size(), slot * m_slot_bytes),
            "Could not write the file of unsaved edits: ");
    // The file keeps its size and its blocks, so syncing the data is enough.
    if (::fdatasync(m_fd) != 0) return fail("Could not write the file of unsaved edits: " + errno_text(errno));
    // Moved on only once the text is on disk. After a failed write the next one aims at the same
    // slot again and the last good text stays whole.
    m_generation = generation;
    m_newest_slot = slot;
    return {};
}

}  // namespace quorla::app
