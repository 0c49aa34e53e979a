#include "exports/obsidian.h"

#include <ctime>
#include <set>

#include <fmt/core.h>

#include "core/time.h"
#include "core/unicode_format.h"
#include "core/utf8.h"
#include "exports/export_text.h"

namespace quorla::exports {

namespace {

constexpr std::size_t kMaxTitleCharacters = 120;
// The longest name of one file or folder that file systems take. 120 characters of a script
// outside Latin can need more (CJK takes 3 bytes a character, some 4).
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kUntitled = "Untitled Session";

bool is_removed_from_names(char c) {
    return c == '\0' || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

// Controls would reach a terminal that lists the vault (escape sequences, a bell), the
// bidirectional controls make a name read other than it is ("report\u202Efdp.exe"), and the
// other invisible format characters (zero-width space, soft hyphen, byte order mark) make two
// names that read alike differ. Controls that are white space stay: they separate words like
// any space.
bool is_unshown_in_names(char32_t c) {
    return (utf8::is_control(c) && !utf8::is_white_space(c)) || utf8::is_bidi_control(c) || utf8::is_format(c);
}

// The joiners join the characters on either side of them (emoji sequences, the shapes of
// Persian and Indic words); elsewhere they are as invisible as any other format character.
bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }

bool is_shown_around_joiner(char32_t c) {
    return !utf8::is_white_space(c) && !utf8::is_control(c) && !utf8::is_format(c);
}

// Brackets inside a link's name would end the link early and open another ("x]] ![[Note").
std::string without_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '[' && c != ']') out.push_back(c);
    return out;
}

// The doubled brackets of "[[Note]]" and "a]] b [[c" taken out of a name: in a file name they
// would make the note's own name read as a link to another.
std::string without_doubled_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool bracket = c == '[' || c == ']';
        if (bracket && ((i > 0 && text[i - 1] == c) || (i + 1 < text.size() && text[i + 1] == c))) continue;
        out.push_back(c);
    }
    return out;
}

std::string_view trim_dots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// The first `count` code points of `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) utf8::next_code_point(text, at);
    return text.substr(0, at);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string local_label(SystemTime instant) { return format_local(instant, "%Y-%m-%d %H%M"); }

// Second-level headings of the summary name its topics; the three fixed ones do not.
void add_summary_topics(std::set<std::string>& projects, std::string_view content) {
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);
        if (line.starts_with("### ")) {
            const std::string_view topic = utf8::trim(line.substr(4));
            const std::string lower = ascii_lower(topic);
            if (lower != "meeting overview" && lower != "key discussion points" && lower != "action items")
                projects.insert(std::string(topic));
        }
        start = end + 1;
    }
}

}  // namespace

std::string normalize_note_title(std::string_view text) {
    // Bytes that are not UTF-8 read as U+FFFD, as everywhere a name is shown, so the name is
    // text and the path answered is the path written.
    const std::string decoded = utf8::lossy(text);
    std::string kept;
    kept.reserve(decoded.size());
    for (char c : decoded)
        if (!is_removed_from_names(c)) kept.push_back(c);
    kept = utf8::without(kept, is_unshown_in_names);
    std::string joined;
    for (std::string_view word : utf8::split_white_space(kept)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(word);
    }
    const std::string_view cleaned = trim_dots(utf8::trim(joined));
    if (cleaned.empty()) return std::string(kUntitled);
    return std::string(utf8::cut_to_bytes(first_characters(cleaned, kMaxTitleCharacters), kMaxNameBytes));
}

std::string normalize_folder_path(std::string_view setting, std::string_view default_folder) {
    std::string_view folder = utf8::trim(setting);
    if (folder.empty()) folder = default_folder;
    while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    std::string out;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        const std::string_view piece = folder.substr(start, end - start);
        if (!utf8::is_blank(piece)) {
            if (!out.empty()) out.push_back('/');
            out += normalize_note_title(piece);
        }
        start = end + 1;
    }
    return out;
}

std::string build_wiki_link(std::string_view folder_setting, std::string_view name) {
    return "[[" + normalize_folder_path(without_brackets(folder_setting), "Notes") + "/" +
           normalize_note_title(without_brackets(name)) + "]]";
}

std::string neutralize_wiki_syntax(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool bracket = c == '[' || c == ']';
        const bool doubled = bracket && ((i > 0 && text[i - 1] == c) || (i + 1 < text.size() && text[i + 1] == c));
        if (doubled) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Cleaning comes before the brackets are looked at, so a character dropped from between two
// brackets cannot make them a link.
std::string shown_in_note(std::string_view text) {
    const std::string cleaned = export_text(text);
    std::string out;
    out.reserve(cleaned.size());
    char32_t before = 0;
    for (std::size_t i = 0; i < cleaned.size();) {
        const std::size_t at = i;
        const char32_t c = utf8::next_code_point(cleaned, i);
        bool drop = utf8::is_bidi_control(c) || utf8::is_format(c);
        if (drop && is_joiner(c) && is_shown_around_joiner(before) && i < cleaned.size()) {
            std::size_t next = i;
            drop = !is_shown_around_joiner(utf8::next_code_point(cleaned, next));
        }
        if (drop) continue;
        out.append(cleaned, at, i - at);
        before = c;
    }
    return neutralize_wiki_syntax(out);
}

std::string escape_yaml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = utf8::next_code_point(text, i);
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // Controls, DEL and the C1 range (NEL would fold into a space), and the two
        // noncharacters a YAML reader refuses in a document.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else if (c == 0xfffe || c == 0xffff) {
            out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string build_note_filename(const data::Session& meeting, SystemTime now) {
    const auto started = parse_rfc3339(meeting.started_at);
    std::string short_id;
    for (char c : meeting.id) {
        if (short_id.size() == 8) break;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) short_id.push_back(c);
    }
    const std::string head = local_label(started.value_or(now)) + " - ";
    const std::string tail = " - " + short_id + ".md";
    // The title gives way so that the whole name fits the file system.
    const std::string title = normalize_note_title(without_doubled_brackets(normalize_note_title(meeting.title)));
    return head + std::string(utf8::cut_to_bytes(title, kMaxNameBytes - head.size() - tail.size())) + tail;
}

ObsidianNote render_obsidian_markdown(const data::Session& meeting, const std::optional<data::AISummary>& summary,
                                      const std::vector<data::ActionItem>& items, const ObsidianFolders& folders) {
    ObsidianNote note;
    std::set<std::string> people;
    for (const auto& item : items)
        if (item.assigned_to && !utf8::trim(*item.assigned_to).empty())
            people.insert(std::string(utf8::trim(*item.assigned_to)));
    for (const auto& person : people) note.people_links.push_back(build_wiki_link(folders.people, person));
    std::set<std::string> projects{meeting.title};
    if (summary) add_summary_topics(projects, summary->content);
    for (const auto& project : projects) note.project_links.push_back(build_wiki_link(folders.projects, project));

    std::string& out = note.text;
    out += "---\n";
    out += "velmo_session_id: \"" + escape_yaml(meeting.id) + "\"\n";
    // Obsidian reads a property written as "[[Note]]" as a link: the title line is shown as the
    // body shows it.
    out += "title: \"" + escape_yaml(shown_in_note(meeting.title)) + "\"\n";
    out += "started_at: \"" + escape_yaml(meeting.started_at) + "\"\n";
    if (meeting.ended_at) out += "ended_at: \"" + escape_yaml(*meeting.ended_at) + "\"\n";
    out += "source: \"" + std::string(data::stored_value(meeting.source)) + "\"\n";
    out += "---\n\n";

    // What the store holds came from the user, a provider or a transcript: its "[[" and "]]"
    // are shown as written, never read as links or embeds of other notes.
    if (!meeting.notes.empty()) out += "# Your notes\n\n" + shown_in_note(meeting.notes) + "\n\n";

    out += "# Summary\n\n";
    const std::string_view content = summary ? utf8::trim(summary->content) : std::string_view();
    if (!content.empty()) {
        out += shown_in_note(content);
        out += "\n\n";
    } else {
        out += "_No AI summary available._\n\n";
    }

    out += "# Action Items\n\n";
    for (const auto& item : items) {
        out += item.status == data::ActionItemStatus::Done ? "- [x] " : "- [ ] ";
        out += shown_in_note(utf8::trim(item.title));
        out += " (";
        const std::string_view owner = item.assigned_to ? utf8::trim(*item.assigned_to) : std::string_view();
        if (!owner.empty()) out += "assignee: " + build_wiki_link(folders.people, owner) + ", ";
        const std::string_view due = item.due_date ? utf8::trim(*item.due_date) : std::string_view();
        if (!due.empty()) {
            out += "due: " + shown_in_note(due);
            out += ", ";
        }
        out += "priority: " + std::string(data::stored_value(item.priority)) +
               ", status: " + std::string(data::stored_value(item.status)) + ")\n";
        const std::string_view description = item.description ? utf8::trim(*item.description) : std::string_view();
        if (!description.empty()) {
            out += "  - " + shown_in_note(description);
            out += "\n";
        }
    }
    out += items.empty() ? "_No action items extracted._\n\n" : "\n";

    out += "# Linked Entities\n\n";
    if (!note.people_links.empty()) {
        out += "## People\n";
        for (const auto& link : note.people_links) out += "- " + link + "\n";
        out += "\n";
    }
    if (!note.project_links.empty()) {
        out += "## Projects\n";
        for (const auto& link : note.project_links) out += "- " + link + "\n";
        out += "\n";
    }
    return note;
}

}  // namespace quorla::exports
