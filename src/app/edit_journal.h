#pragma once
// A small file beside the meeting store that holds the user's edits the store refused, so that
// they outlive the process: written when the store cannot be, under another program's lock
// always, and on a full disk too, in room set aside for it while there was space.
//
// The file is two slots of equal size, each a header (magic, generation, length, checksum)
// and a JSON text. A write goes in place into the slot that does not hold the newest text, so
// a write cut short leaves the other slot whole and needs no new block on disk. Only when a
// text outgrows its slot is the file replaced by a larger one (temporary file, rename).
//
// Threading: one caller at a time (the kept edits hold their own lock around each call).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace quorla::app {

// The room of each slot when the file is first made.
inline constexpr std::uint64_t kEditJournalSlotBytes = 2 * 1024 * 1024;

class EditJournal {
public:
    explicit EditJournal(std::filesystem::path path);
    ~EditJournal();
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // What the file holds: nothing when there is no file or it holds no text yet; the sentence
    // naming the file and its fault when it cannot be read (the file is then set aside beside
    // it, so that a later write starts a new one and the damaged one stays for the user).
    Result<std::optional<Json>> read();

    // Makes the file and sets its room aside, unless it is there already.
    Status reserve();

    // Replaces what the file holds with `payload`.
    Status write(const Json& payload);

private:
    Status open_existing();
    Status replace_with_larger(const std::string& text);
    void close();

    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_slot_bytes = 0;
    std::uint64_t m_generation = 0;
    int m_newest_slot = -1;  // -1: neither slot holds a text
};

}  // namespace quorla::app
