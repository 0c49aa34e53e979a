#pragma once
// A meeting as a note in the user's Obsidian vault: YAML front matter, the user's notes, the
// summary, the action items as a task list, wiki links to people and projects, and the
// transcript. These are the pure parts; writing the note is obsidian_export.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "data/records.h"

namespace quorla::exports {

// The three vault-relative folder settings as stored.
struct ObsidianFolders {
    std::string notes;
    std::string people;
    std::string projects;
};

struct ObsidianNote {
    std::string text;
    std::vector<std::string> people_links;
    std::vector<std::string> project_links;
};

// A name safe for a file or a link: bytes that are not UTF-8 read as U+FFFD; the characters
// Obsidian and file systems refuse (and NUL, which would cut the path) removed, so are control
// characters other than white space and the invisible format characters (Unicode Cf: the
// zero-width characters, the soft hyphen, the byte order mark, the bidirectional controls),
// white space collapsed, end dots dropped, at most 120
// characters and 255 bytes (cut between characters); "Untitled Session" when nothing remains.
std::string normalize_note_title(std::string_view text);

// A vault-relative folder from a setting (the default when the setting is blank): each piece
// cleaned as a title, so ".." and "." can never leave the vault. Empty for the vault itself.
std::string normalize_folder_path(std::string_view setting, std::string_view default_folder);

// "[[{folder}/{name}]]", the folder cleaned with the default "Notes"; brackets in the folder or
// the name are dropped, so the link ends where the export ends it.
std::string build_wiki_link(std::string_view folder_setting, std::string_view name);

// `text` with every "[" or "]" that stands next to another of its kind preceded by a backslash,
// so that "[[Note]]" and "![[Note]]" from outside read as written instead of as a link or an
// embed; single brackets (Markdown links, citations) stay as they are.
std::string neutralize_wiki_syntax(std::string_view text);

// Text from the store as the note shows it: cleaned as every text export is (export_text.h),
// without the bidirectional controls and the invisible format characters that names drop (a
// zero-width joiner or non-joiner stays between two shown characters, where it joins them),
// and with wiki syntax neutralised.
std::string shown_in_note(std::string_view text);

// `text` for a double-quoted YAML value: backslash, double quote, line feed, carriage return and
// tab escaped, and every character a YAML reader refuses or folds written as an escape.
std::string escape_yaml(std::string_view text);

// "{local start %Y-%m-%d %H%M} - {title} - {first 8 hex digits of the id}.md". The local time
// zone is the process's; an unreadable start falls back to `now`. The title is cut further
// (between characters) where the whole name would pass 255 bytes.
std::string build_note_filename(const data::Session& meeting, SystemTime now);

ObsidianNote render_obsidian_markdown(const data::Session& meeting, const std::optional<data::AISummary>& summary,
                                      const std::vector<data::ActionItem>& items, const ObsidianFolders& folders);

}  // namespace quorla::exports
