/*
 * Rewrites a JSON configuration so that its server list holds one entry with the given command and
 * arguments. The text is scanned once for its number spellings and parsed once by the library,
 * whose events TreeBuilder turns into a tree of Node values; render_claude changes that tree and
 * write prints it whole. Numbers are paired with their spellings by position, so the scan and the
 * parser have to see the same text. Nothing here touches a file: the caller gets the new text or
 * an error.
 */
#include "assistant/claude_config.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/json.h"
#include "core/utf8.h"

namespace quorla::assistant_setup {

namespace {

constexpr std::string_view kInvalid =
    "Claude’s configuration is not valid JSON. Fix it before using automatic setup; no changes were made.";

// One JSON value as the file wrote it: objects keep their members in order, numbers their text.
struct Node {
    enum class Kind { Object, Array, String, Number, True, False, Null };
    Kind kind = Kind::Null;
    std::string text;  // the decoded string, or the number as written
    std::vector<std::pair<std::string, Node>> members;
    std::vector<Node> items;

    // The pointer leads into members, so a set that appends a key may leave it dangling; look the
    // member up again afterwards.
    Node* member(std::string_view key) {
        for (auto& [name, value] : members)
            if (name == key) return &value;
        return nullptr;
    }
    // Sets `key`: an existing member keeps its place, a new one goes last.
    void set(std::string_view key, Node value) {
        if (Node* existing = member(key)) {
            *existing = std::move(value);
            return;
        }
        members.emplace_back(std::string(key), std::move(value));
    }
};

Node string_node(std::string text) {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(text);
    return node;
}

Node args_node(const std::vector<std::string>& args) {
    Node node;
    node.kind = Node::Kind::Array;
    for (const auto& arg : args) node.items.push_back(string_node(arg));
    return node;
}

// The texts of the numbers of a valid JSON document, in document order.
std::vector<std::string> number_texts(std::string_view text) {
    // Validity is not checked here. In valid JSON a minus sign or digit outside a string can only
    // begin a number, so {"a1": [1.50, -2e3]} yields 1.50 and -2e3; for broken text the list may
    // be nonsense, but the parser then refuses the document.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string and digits behind it are not taken for numbers.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            while (i < text.size() && std::string_view("0123456789+-.eE").find(text[i]) != std::string_view::npos) ++i;
            out.emplace_back(text.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return out;
}

// Builds the tree from the parser's events; refuses repeated keys and deep nesting.
class TreeBuilder {
public:
    explicit TreeBuilder(std::vector<std::string> numbers) : m_numbers(std::move(numbers)) {}

    bool null() { return add(Node{}); }
    bool boolean(bool value) {
        Node node;
        node.kind = value ? Node::Kind::True : Node::Kind::False;
        return add(std::move(node));
    }
    bool number_integer(Json::number_integer_t) { return number(); }
    bool number_unsigned(Json::number_unsigned_t) { return number(); }
    bool number_float(Json::number_float_t, const std::string&) { return number(); }
    bool string(std::string& value) { return add(string_node(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool key(std::string& name) {
        if (!m_keys.back().insert(name).second) return false;
        m_pending_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<Node> take() { return std::move(m_root); }

private:
    // The value the library computed is dropped: the nth number event takes the nth scanned text.
    // Running out of texts means the two passes disagree, and the parse is refused.
    bool number() {
        if (m_next_number >= m_numbers.size()) return false;
        Node node;
        node.kind = Node::Kind::Number;
        node.text = m_numbers[m_next_number++];
        return add(std::move(node));
    }
    bool open(Node::Kind kind) {
        if (static_cast<int>(m_stack.size()) >= kJsonMaxDepth) return false;
        Node node;
        node.kind = kind;
        // The container's own key is stacked with it, because keys read inside the container
        // overwrite m_pending_key; close puts it back before adding the finished node to its
        // parent.
        m_stack.push_back({std::move(node), std::move(m_pending_key)});
        m_keys.emplace_back();
        return true;
    }
    bool close() {
        auto [node, key] = std::move(m_stack.back());
        m_stack.pop_back();
        m_keys.pop_back();
        m_pending_key = std::move(key);
        return add(std::move(node));
    }
    // A finished value lands in the innermost open container, or becomes the root when none is
    // open. Containers come here from close, once their contents are complete.
    bool add(Node node) {
        if (m_stack.empty()) {
            m_root = std::move(node);
            return true;
        }
        Node& parent = m_stack.back().first;
        if (parent.kind == Node::Kind::Object) parent.members.emplace_back(std::move(m_pending_key), std::move(node));
        else parent.items.push_back(std::move(node));
        m_pending_key.clear();
        return true;
    }

    std::vector<std::string> m_numbers;
    std::size_t m_next_number = 0;
    // Open containers with the key each will take in its parent.
    std::vector<std::pair<Node, std::string>> m_stack;
    std::vector<std::set<std::string>> m_keys;
    std::string m_pending_key;
    std::optional<Node> m_root;
};

std::optional<Node> parse(std::string_view text) {
    TreeBuilder builder(number_texts(text));
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed) return std::nullopt;
    return builder.take();
}

void write_string(std::string& out, std::string_view text) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The pretty form: two spaces per level, one member or element per line, ": " after keys.
void write(std::string& out, const Node& node, int depth) {
    // The caller has already placed the node's first line, so a node indents its contents and its
    // closing bracket. At depth 1 that is four spaces for members and two for the brace.
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<std::size_t>(depth) * 2, ' ');
    switch (node.kind) {
        case Node::Kind::Object:
            if (node.members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (std::size_t i = 0; i < node.members.size(); ++i) {
                out += inner;
                write_string(out, node.members[i].first);
                out += ": ";
                write(out, node.members[i].second, depth + 1);
                out += i + 1 < node.members.size() ? ",\n" : "\n";
            }
            out += outer + "}";
            return;
        case Node::Kind::Array:
            if (node.items.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < node.items.size(); ++i) {
                out += inner;
                write(out, node.items[i], depth + 1);
                out += i + 1 < node.items.size() ? ",\n" : "\n";
            }
            out += outer + "]";
            return;
        case Node::Kind::String: write_string(out, node.text); return;
        case Node::Kind::Number: out += node.text; return;
        case Node::Kind::True: out += "true"; return;
        case Node::Kind::False: out += "false"; return;
        case Node::Kind::Null: out += "null"; return;
    }
}

// Order and count matter, and a number spelled like an argument does not match, as each item has
// to be a string.
bool same_args(const Node& node, const std::vector<std::string>& args) {
    if (node.kind != Node::Kind::Array || node.items.size() != args.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (node.items[i].kind != Node::Kind::String || node.items[i].text != args[i]) return false;
    return true;
}

Node snippet_tree(std::string_view command, const std::vector<std::string>& args) {
    Node entry;
    entry.kind = Node::Kind::Object;
    entry.set("command", string_node(std::string(command)));
    entry.set("args", args_node(args));
    Node servers;
    servers.kind = Node::Kind::Object;
    servers.set("quorla", std::move(entry));
    Node root;
    root.kind = Node::Kind::Object;
    root.set("mcpServers", std::move(servers));
    return root;
}

}  // namespace

std::string claude_snippet(std::string_view command, const std::vector<std::string>& args) {
    std::string out;
    write(out, snippet_tree(command, args), 0);
    return out;
}

Result<Edit> render_claude(std::string_view content, const std::string* command_utf8,
                           const std::vector<std::string>& args) {
    Node document;
    document.kind = Node::Kind::Object;
    // Content that trims to nothing is treated like a missing file and starts from an empty
    // object, where the parser would have refused it.
    if (!utf8::trim(content).empty()) {
        auto parsed = parse(content);
        if (!parsed) return fail(std::string(kInvalid));
        if (parsed->kind != Node::Kind::Object)
            return fail("Claude’s configuration must be a JSON object. No changes were made.");
        document = std::move(*parsed);
    }
    Node* servers = document.member("mcpServers");
    if (!servers) {
        Node empty;
        empty.kind = Node::Kind::Object;
        document.set("mcpServers", std::move(empty));
        // Looked up again because set moved the node into the document; a pointer to the local one
        // would not reach the tree.
        servers = document.member("mcpServers");
    } else if (servers->kind != Node::Kind::Object) {
        return fail("Claude’s server list is not valid. No changes were made.");
    }

    Edit edit;
    Node* entry = servers->member("quorla");
    edit.replacing = entry != nullptr;
    if (entry && entry->kind == Node::Kind::Object && command_utf8) {
        const Node* command = entry->member("command");
        const Node* current_args = entry->member("args");
        // Other members of the entry do not enter the comparison, so an entry with an added "env"
        // still counts as configured.
        edit.configured = command && command->kind == Node::Kind::String && command->text == *command_utf8 &&
                          current_args && same_args(*current_args, args);
    }
    // The entry's command must be the executable's own path; a path that is not UTF-8 cannot
    // be written as JSON text without naming another file.
    if (!command_utf8) return fail("Could not prepare Claude setup");
    if (entry && entry->kind == Node::Kind::Object) {
        // Setting the two members in place keeps the rest of the user's entry, such as "env", and
        // its position in the list.
        entry->set("command", string_node(*command_utf8));
        entry->set("args", args_node(args));
    } else {
        Node fresh;
        fresh.kind = Node::Kind::Object;
        fresh.set("command", string_node(*command_utf8));
        fresh.set("args", args_node(args));
        // An entry that was not an object, for example null, is overwritten where it stands; a
        // missing one goes after the other servers.
        servers->set("quorla", std::move(fresh));
    }
    // The text is rendered even when configured is true, and may then differ from content in white
    // space or string escapes.
    write(edit.text, document, 0);
    edit.text += '\n';
    return edit;
}

}  // namespace quorla::assistant_setup
