/*
 * Opens a draft's link or calendar file in an application and turns the asynchronous launch report
 * into a plain result. open_with_app picks the handler kind for the channel, launch_and_wait
 * passes the launcher a callback and blocks on a LaunchSlot, and the outcome becomes success or a
 * sentence for the user. The slot is shared by the waiting thread and the callback, so it outlives
 * whichever finishes first. calendar_file_url checks a saved file and produces the URL for it.
 */
#include "outcomes/outcome_apps.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/utf8.h"

namespace quorla::outcomes {

namespace {

constexpr std::string_view kLaunchFailed =
    "Could not open the draft in your app. Check your selection in Settings \u2192 Default apps.";

// The one-slot hand-over between the launch confirmation and the waiting caller. The slot
// closes when the last copy of the confirmation is dropped, called or not, so a launcher that
// gives up early ends the wait at once.
class LaunchSlot {
public:
    void put(bool launched) {
        std::lock_guard lock(m_mutex);
        // The first report wins; a later one cannot change the result.
        if (!m_value) m_value = launched;
        m_changed.notify_all();
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // True only when a confirmed launch arrived within `limit`.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so a report that arrived before the wait began
        // is not missed. Closing without a value ends the wait as not launched, while closing
        // after a value leaves that value in place.
        m_changed.wait_for(lock, limit, [&] { return m_value.has_value() || m_closed; });
        return m_value.value_or(false);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<bool> m_value;  // guarded by m_mutex
    bool m_closed = false;        // guarded by m_mutex
};

// Ties closing the slot to the lifetime of the callback. It cannot be copied, so the destructor
// runs once, when the last shared pointer to it goes away.
class SlotSender {
public:
    explicit SlotSender(std::shared_ptr<LaunchSlot> slot) : m_slot(std::move(slot)) {}
    SlotSender(const SlotSender&) = delete;
    SlotSender& operator=(const SlotSender&) = delete;
    ~SlotSender() { m_slot->close(); }

    void put(bool launched) { m_slot->put(launched); }

private:
    std::shared_ptr<LaunchSlot> m_slot;
};

// "%" is in the set so that a name containing "%41" is not later decoded to "A". Bytes above 0x7e
// are encoded one at a time, so "é" in UTF-8 becomes "%C3%A9".
bool needs_path_encoding(unsigned char c) {
    if (c < 0x20 || c > 0x7e) return true;
    return std::string_view(" \"#<>?`{}/%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The extension as a path library gives it: after the name's last ".", none for a name that
// starts with its only ".".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
    // "plan.v2.ics" gives "ics", ".ics" gives none, and "plan." gives an empty extension. ".."
    // needs its own test because its last dot is not at position 0.
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

bool is_ics_extension(const std::optional<std::string>& extension) {
    if (!extension || !utf8::validate(*extension) || extension->size() != 3) return false;
    std::string lower = *extension;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "ics";
}

}  // namespace

void to_json(Json& out, const ClientOptions& value) {
    Json apps = Json::array();
    for (const auto& app : value.apps) apps.push_back({{"id", app.id}, {"name", app.name}});
    out = Json::object();
    out["selected"] = value.selected;
    out["apps"] = std::move(apps);
}

void to_json(Json& out, const OutcomeApps& value) {
    out = Json::object();
    out["email"] = value.email;
    out["calendar"] = value.calendar;
}

// Every channel other than Email is treated as a calendar, here and in unavailable_app_message.
platform::HandlerKind handler_kind(data::Channel channel) {
    return channel == data::Channel::Email ? platform::HandlerKind::MailLink : platform::HandlerKind::CalendarFile;
}

std::string unavailable_app_message(data::Channel channel) {
    if (channel == data::Channel::Email)
        return "Your preferred email app is unavailable. Choose an email app in Settings \u2192 Default apps.";
    return "Your preferred calendar app is unavailable. Choose a calendar app in Settings \u2192 Default apps.";
}

LaunchEnd launch_and_wait(platform::AppLauncher& launcher, std::string_view uri, platform::HandlerKind kind,
                          std::optional<std::string_view> preferred, std::chrono::milliseconds wait_limit) {
    auto slot = std::make_shared<LaunchSlot>();
    auto sender = std::make_shared<SlotSender>(slot);
    // `sender` is moved, not copied, into the callback. A copy kept here would hold the slot open
    // during the wait, and a launcher that dropped the callback unanswered would cost the full
    // `wait_limit`.
    auto refusal =
        launcher.open_uri(uri, kind, preferred, [sender = std::move(sender)](bool launched) { sender->put(launched); });
    if (refusal == platform::LaunchRefusal::InvalidUri) return LaunchEnd::InvalidUri;
    if (refusal == platform::LaunchRefusal::UnknownApp) return LaunchEnd::UnknownApp;
    // After a timeout the callback may still run; it then writes to a slot that its own shared
    // pointer keeps alive.
    return slot->wait(wait_limit) ? LaunchEnd::Confirmed : LaunchEnd::NotConfirmed;
}

Status open_with_app(platform::AppLauncher& launcher, std::string_view uri, data::Channel channel,
                     std::optional<std::string_view> preferred, std::chrono::milliseconds wait_limit) {
    switch (launch_and_wait(launcher, uri, handler_kind(channel), preferred, wait_limit)) {
        case LaunchEnd::Confirmed: return {};
        case LaunchEnd::InvalidUri: return fail("Could not open the draft.");
        case LaunchEnd::UnknownApp: return fail(unavailable_app_message(channel));
        // Covers a reported failure, a callback dropped without an answer and a timeout alike; all
        // three get the same sentence.
        case LaunchEnd::NotConfirmed: break;
    }
    return fail(std::string(kLaunchFailed));
}

Result<std::string> calendar_file_url(std::string_view path, const std::function<bool(std::string_view)>& may_use) {
    const std::filesystem::path file{std::string(path)};
    // Taking an error code makes a failed file lookup count as "not a regular file" instead of
    // throwing. The lookup comes last, so a path that `may_use` rejects is never looked up on
    // disk.
    std::error_code error;
    if (!file.is_absolute() || !is_ics_extension(extension_of(file)) || !may_use(path) ||
        !std::filesystem::is_regular_file(file, error))
        return fail("Save an .ics calendar file before opening it.");
    return file_url(path);
}

std::string file_url(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    std::size_t start = 1;  // past the root's slash
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        url.push_back('/');
        for (char ch : path.substr(start, end - start)) {
            const auto c = static_cast<unsigned char>(ch);
            if (needs_path_encoding(c)) {
                url.push_back('%');
                url.push_back(kHex[c >> 4]);
                url.push_back(kHex[c & 0xf]);
            } else {
                url.push_back(ch);
            }
        }
        start = end + 1;
    }
    return url;
}

}  // namespace quorla::outcomes
