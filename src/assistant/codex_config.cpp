#include "assistant/codex_config.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <toml++/toml.h>

#include "assistant/toml_layout.h"
#include "core/json_string.h"

namespace quorla::assistant_setup {

namespace {

namespace layout = toml_layout;
using layout::Path;

const Path kServers{"mcp_servers"};
const Path kEntry{"mcp_servers", "quorla"};
constexpr const char* kCouldNotPrepare = "Could not prepare ChatGPT setup";

struct TextEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// Applies non-overlapping edits; an insertion at the start of an erased range lands before
// what follows the range.
std::string apply(std::string_view text, std::vector<TextEdit> edits) {
    std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
        return a.start != b.start ? a.start > b.start : a.end > b.end;
    });
    std::string out(text);
    for (const auto& edit : edits) out.replace(edit.start, edit.end - edit.start, edit.text);
    return out;
}

std::optional<toml::table> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool starts_with(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string args_text(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += toml_string(args[i]);
    }
    return out + "]";
}

struct EntryValues {
    std::string command;
    std::string args;
};

class Editor {
public:
    Editor(std::string_view text, EntryValues values)
        : m_text(text), m_values(std::move(values)), m_layout(layout::scan(text)) {
        const auto crlf = text.find("\r\n");
        const auto lf = text.find('\n');
        m_eol = crlf != std::string_view::npos && crlf + 1 == lf ? "\r\n" : "\n";
    }

    const std::string& eol() const { return m_eol; }
    std::string entry_lines() const {
        return "command = " + m_values.command + m_eol + "args = " + m_values.args + m_eol;
    }
    std::string entry_table() const { return "[mcp_servers.quorla]" + m_eol + entry_lines(); }

    // Text that can follow `at`: a line feed first when `at` ends a last line without one.
    std::string line_break_before(std::size_t at) const {
        return at == m_text.size() && !m_text.empty() && m_text.back() != '\n' ? m_eol : std::string();
    }

    // An inline mcp_servers = { ... } as a table [mcp_servers] at the end of the file.
    std::string servers_as_table() const {
        const layout::Pair* inline_servers = find_pair(kServers);
        if (!inline_servers) return std::string(m_text);
        std::string block = "[mcp_servers]" + m_eol;
        for (const auto& member : inline_servers->members)
            block += std::string(m_text.substr(member.key_start, member.value_end - member.key_start)) + m_eol;
        std::string out = apply(m_text, {{inline_servers->line_start, inline_servers->line_end, ""}});
        if (!out.empty() && out.back() != '\n') out += m_eol;
        if (!out.empty()) out += m_eol;
        return out + block;
    }

    std::string add_servers() const {
        std::string out(m_text);
        if (!out.empty() && out.back() != '\n') out += m_eol;
        if (!out.empty()) out += m_eol;
        return out + "[mcp_servers]" + m_eol + m_eol + entry_table();
    }

    std::string add_entry() const {
        int last_header = -1;
        for (std::size_t i = 0; i < m_layout.headers.size(); ++i)
            if (starts_with(m_layout.headers[i].path, kServers)) last_header = static_cast<int>(i);
        if (last_header >= 0) {
            std::size_t at = m_layout.headers[static_cast<std::size_t>(last_header)].line_end;
            for (std::size_t i = 0; i < m_layout.pairs.size(); ++i)
                if (m_layout.pair_header[i] == last_header) at = std::max(at, m_layout.pairs[i].line_end);
            return apply(m_text, {{at, at, line_break_before(at) + m_eol + entry_table()}});
        }
        // mcp_servers exists through dotted keys at the top only.
        std::size_t at = 0;
        for (const auto& pair : m_layout.pairs)
            if (starts_with(pair.path, kServers)) at = pair.line_end;
        const std::string lines = "mcp_servers.quorla.command = " + m_values.command + m_eol +
                                  "mcp_servers.quorla.args = " + m_values.args + m_eol;
        return apply(m_text, {{at, at, line_break_before(at) + lines}});
    }

    // The entry is a table (standard, dotted or inline); `disabled` when its enabled is false.
    // TOML lets it be written in one of these ways only, with sub-tables of its own
    // ([mcp_servers.quorla.env]) beside any of them:
    // - a header [mcp_servers.quorla] whose section holds its keys;
    // - dotted keys that define it (quorla.x under [mcp_servers], mcp_servers.quorla.x at the top);
    // - an inline table quorla = { ... };
    // - nothing but its sub-tables, which define it implicitly.
    std::string edit_table_entry(bool disabled) const {
        if (const layout::Pair* inline_entry = find_pair(kEntry); inline_entry && inline_entry->is_inline_table)
            return edit_inline(*inline_entry, disabled);
        for (std::size_t h = 0; h < m_layout.headers.size(); ++h)
            if (!m_layout.headers[h].array && m_layout.headers[h].path == kEntry)
                return edit_lines(
                    disabled, [&](std::size_t i) { return m_layout.pair_header[i] == static_cast<int>(h); },
                    m_layout.headers[h].line_end);
        const auto defines_entry = [&](std::size_t i) {
            const auto& pair = m_layout.pairs[i];
            const std::size_t table = pair.path.size() - pair.key.size();
            return table < kEntry.size() && pair.path.size() > kEntry.size() && starts_with(pair.path, kEntry);
        };
        for (std::size_t i = 0; i < m_layout.pairs.size(); ++i)
            if (defines_entry(i)) return edit_lines(disabled, defines_entry, std::nullopt);
        // Only sub-tables so far: the entry's own header goes before the first of them, which
        // TOML allows for a table defined implicitly.
        for (const auto& header : m_layout.headers)
            if (starts_with(header.path, kEntry))
                return apply(m_text, {{header.line_start, header.line_start, entry_table() + m_eol}});
        return add_entry();
    }

    // Array of tables: its sections give way to one table where the first stood.
    std::string replace_sections() const {
        std::vector<TextEdit> edits;
        bool first = true;
        for (std::size_t h = 0; h < m_layout.headers.size(); ++h) {
            if (!starts_with(m_layout.headers[h].path, kEntry)) continue;
            const std::size_t end =
                h + 1 < m_layout.headers.size() ? m_layout.headers[h + 1].line_start : m_text.size();
            edits.push_back({m_layout.headers[h].line_start, end, first ? entry_table() + m_eol : ""});
            first = false;
        }
        return apply(m_text, std::move(edits));
    }

    // Another kind of value: an inline table where it stands.
    std::string replace_value() const {
        const layout::Pair* pair = find_pair(kEntry);
        if (!pair) return replace_sections();
        return apply(m_text, {{pair->value_start, pair->value_end,
                               "{ command = " + m_values.command + ", args = " + m_values.args + " }"}});
    }

private:
    const layout::Pair* find_pair(const Path& path) const {
        for (const auto& pair : m_layout.pairs)
            if (pair.path == path) return &pair;
        return nullptr;
    }

    template <class Belongs>
    std::string edit_lines(bool disabled, Belongs belongs, std::optional<std::size_t> header_end) const {
        std::vector<TextEdit> edits;
        bool has_command = false, has_args = false;
        std::optional<std::size_t> after;  // the end of the entry's last line
        std::string prefix;                // the dotted key before a new key's name
        for (std::size_t i = 0; i < m_layout.pairs.size(); ++i) {
            if (!belongs(i)) continue;
            const auto& pair = m_layout.pairs[i];
            after = pair.line_end;
            if (!header_end) {
                // New keys are written like this line's, relative to its table.
                const std::size_t section = pair.path.size() - pair.key.size();
                prefix.clear();
                for (std::size_t k = section; k < kEntry.size(); ++k) prefix += kEntry[k] + ".";
            }
            if (pair.path.size() != kEntry.size() + 1) continue;  // deeper keys stay as they are
            const std::string& name = pair.path.back();
            if (name == "command") {
                has_command = true;
                edits.push_back({pair.value_start, pair.value_end, m_values.command});
            } else if (name == "args") {
                has_args = true;
                edits.push_back({pair.value_start, pair.value_end, m_values.args});
            } else if (name == "enabled" && disabled) {
                edits.push_back({pair.line_start, pair.line_end, ""});
            }
        }
        const std::size_t at = after ? *after : header_end.value_or(m_text.size());
        std::string added;
        if (!has_command) added += prefix + "command = " + m_values.command + m_eol;
        if (!has_args) added += prefix + "args = " + m_values.args + m_eol;
        if (!added.empty()) edits.push_back({at, at, line_break_before(at) + added});
        return apply(m_text, std::move(edits));
    }

    std::string edit_inline(const layout::Pair& entry, bool disabled) const {
        std::vector<TextEdit> edits;
        bool has_command = false, has_args = false;
        const auto& members = entry.members;
        std::optional<std::size_t> removed;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& member = members[i];
            if (member.key.size() != 1) continue;
            if (member.key[0] == "command") {
                has_command = true;
                edits.push_back({member.value_start, member.value_end, m_values.command});
            } else if (member.key[0] == "args") {
                has_args = true;
                edits.push_back({member.value_start, member.value_end, m_values.args});
            } else if (member.key[0] == "enabled" && disabled) {
                removed = i;
                if (i + 1 < members.size()) edits.push_back({member.key_start, members[i + 1].key_start, ""});
                else if (i > 0) edits.push_back({members[i - 1].value_end, member.value_end, ""});
                else edits.push_back({member.key_start, member.value_end, ""});
            }
        }
        std::string added;
        if (!has_command) added += ", command = " + m_values.command;
        if (!has_args) added += ", args = " + m_values.args;
        if (!added.empty()) {
            std::optional<std::size_t> anchor;
            for (std::size_t i = 0; i < members.size(); ++i)
                if (!removed || *removed != i) anchor = i;
            if (anchor) {
                edits.push_back({members[*anchor].value_end, members[*anchor].value_end, added});
            } else {
                edits.clear();
                edits.push_back({entry.brace_open + 1, entry.brace_close, " " + added.substr(2) + " "});
            }
        }
        return apply(m_text, std::move(edits));
    }

    std::string_view m_text;
    EntryValues m_values;
    layout::Layout m_layout;
    std::string m_eol;
};

bool same_args(const toml::node* node, const std::vector<std::string>& args) {
    const toml::array* array = node ? node->as_array() : nullptr;
    if (!array || array->size() != args.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* text = array->get(i)->as_string();
        if (!text || text->get() != args[i]) return false;
    }
    return true;
}

}  // namespace

// A TOML basic string has a JSON string's escapes, and DEL must be escaped too.
std::string toml_string(std::string_view text) { return json_string(text, DeleteCharacter::Escaped); }

std::string codex_snippet(std::string_view command, const std::vector<std::string>& args) {
    return "[mcp_servers]\n\n[mcp_servers.quorla]\ncommand = " + toml_string(command) + "\nargs = " + args_text(args) +
           "\n";
}

namespace {

// The edit as made on the text; checked by render_codex before anyone sees it.
Result<Edit> edit_codex(std::string_view content, std::string_view command, const std::vector<std::string>& args) {
    auto document = parse(content);
    if (!document)
        return fail(
            "ChatGPT’s configuration is not valid TOML. Fix it before using automatic setup; no changes were made.");
    const EntryValues values{toml_string(command), args_text(args)};
    toml::node* servers = document->get("mcp_servers");
    if (servers && servers->is_table() && servers->as_table()->is_inline()) {
        // Made a standard table first, then edited as one.
        const std::string converted = Editor(content, values).servers_as_table();
        if (converted == content || !parse(converted)) return fail(kCouldNotPrepare);
        return edit_codex(converted, command, args);
    }
    if (servers && !servers->is_table()) return fail("ChatGPT’s server list is not valid. No changes were made.");
    if (!parse(codex_snippet(command, args))) return fail(kCouldNotPrepare);

    Editor editor(content, values);
    Edit edit;
    if (!servers) {
        edit.text = editor.add_servers();
        return edit;
    }
    const toml::node* entry = servers->as_table()->get("quorla");
    edit.replacing = entry != nullptr;
    if (!entry) {
        edit.text = editor.add_entry();
    } else if (const toml::table* table = entry->as_table()) {
        const toml::node* enabled = table->get("enabled");
        const bool disabled = enabled && enabled->is_boolean() && !enabled->as_boolean()->get();
        const toml::node* current = table->get("command");
        edit.configured = current && current->is_string() && current->as_string()->get() == command &&
                          same_args(table->get("args"), args) && !disabled;
        edit.text = editor.edit_table_entry(disabled);
    } else {
        edit.text = editor.replace_value();
    }
    return edit;
}

// Values compared as a reader sees them: same kinds, same values, tables as sets of keys
// (whatever their order or form), a NaN equal to a NaN.
bool same_value(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case toml::node_type::table: {
            const auto& x = *a.as_table();
            const auto& y = *b.as_table();
            if (x.size() != y.size()) return false;
            for (const auto& [key, value] : x) {
                const toml::node* other = y.get(key.str());
                if (!other || !same_value(value, *other)) return false;
            }
            return true;
        }
        case toml::node_type::array: {
            const auto& x = *a.as_array();
            const auto& y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same_value(*x.get(i), *y.get(i))) return false;
            return true;
        }
        case toml::node_type::floating_point: {
            const double x = a.as_floating_point()->get();
            const double y = b.as_floating_point()->get();
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
        case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
        case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
        case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
        case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
        case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
        default: return false;
    }
}

// What the edited document must read as: the original with the entry's command and args set
// (and a false enabled gone), or with a new entry; nothing else changed.
toml::table intended(const toml::table& original, std::string_view command, const std::vector<std::string>& args) {
    toml::table out = original;
    if (!out.contains("mcp_servers")) out.insert("mcp_servers", toml::table{});
    toml::table& servers = *out.get_as<toml::table>("mcp_servers");
    toml::array new_args;
    for (const auto& arg : args) new_args.push_back(arg);
    toml::table* entry = servers.get_as<toml::table>("quorla");
    if (!entry) {
        servers.insert_or_assign("quorla", toml::table{});
        entry = servers.get_as<toml::table>("quorla");
    }
    entry->insert_or_assign("command", std::string(command));
    entry->insert_or_assign("args", std::move(new_args));
    if (const auto* enabled = entry->get_as<bool>("enabled"); enabled && !enabled->get()) entry->erase("enabled");
    return out;
}

}  // namespace

Result<Edit> render_codex(std::string_view content, std::string_view command, const std::vector<std::string>& args) {
    // A byte order mark stays where it is, outside what is edited.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const bool bom = content.starts_with(kBom);
    if (bom) content.remove_prefix(kBom.size());
    TRY_ASSIGN(Edit edit, edit_codex(content, command, args));
    // Written only if a TOML reader finds exactly the intended document in it.
    const auto before = parse(content);
    const auto after = parse(edit.text);
    if (!before || !after || !same_value(*after, intended(*before, command, args))) return fail(kCouldNotPrepare);
    if (bom) edit.text.insert(0, kBom);
    return edit;
}

}  // namespace quorla::assistant_setup
