/*
 * Plays the system's part in launches: a test scripts the candidates and the answer, the code
 * under test launches, and the test reads back what was recorded. All of it shares one mutex,
 * which is released before a confirmation is called. A silent launch parks its confirmation until
 * answer_silent_launches takes it out.
 */
#include "platform/fakes/fake_app_launcher.h"

#include <algorithm>

namespace quorla::platform {

std::vector<InstalledApp> FakeAppLauncher::handlers(HandlerKind kind) {
    std::lock_guard lock(m_mutex);
    auto found = m_handlers.find(kind);
    return found == m_handlers.end() ? std::vector<InstalledApp>{} : found->second;
}

std::optional<LaunchRefusal> FakeAppLauncher::open_uri(std::string_view uri, HandlerKind kind,
                                                       std::optional<std::string_view> app_id,
                                                       LaunchConfirmation confirmed) {
    Answer answer;
    {
        std::lock_guard lock(m_mutex);
        // A refusal returns before the launch is recorded, so launches() lists accepted ones only,
        // and the confirmation is not called.
        if (uri.find(':') == std::string_view::npos) return LaunchRefusal::InvalidUri;
        if (app_id) {
            // A kind nobody scripted gets an empty list here, so a named app is refused as
            // unknown. Without an app id no candidate is needed.
            const auto& apps = m_handlers[kind];
            if (std::none_of(apps.begin(), apps.end(), [&](const auto& app) { return app.id == *app_id; }))
                return LaunchRefusal::UnknownApp;
        }
        // The views are copied into strings, because the record outlives the caller's text.
        m_launches.push_back({std::string(uri), kind, app_id ? std::optional<std::string>(*app_id) : std::nullopt});
        answer = m_answer;
        if (answer == Answer::Silent) {
            m_held.push_back(std::move(confirmed));
            return std::nullopt;
        }
    }
    // Called with the mutex released, so a confirmation may use this launcher again without
    // deadlock. Dropped matches neither line and leaves the confirmation uncalled.
    if (answer == Answer::Launched) confirmed(true);
    if (answer == Answer::Failed) confirmed(false);
    return std::nullopt;
}

void FakeAppLauncher::set_handlers(HandlerKind kind, std::vector<InstalledApp> apps) {
    std::lock_guard lock(m_mutex);
    m_handlers[kind] = std::move(apps);
}

void FakeAppLauncher::answer_silent_launches(bool launched) {
    std::vector<LaunchConfirmation> held;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the list under the lock means no confirmation is answered twice; a silent
        // launch made from within one waits for the next call.
        held.swap(m_held);
    }
    for (auto& confirmed : held) confirmed(launched);
}

void FakeAppLauncher::answer_with(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

std::vector<FakeAppLauncher::Launch> FakeAppLauncher::launches() const {
    std::lock_guard lock(m_mutex);
    return m_launches;
}

std::optional<std::filesystem::path> FakeAppLauncher::desktop_entry(std::span<const std::string> ids) {
    std::lock_guard lock(m_mutex);
    // The caller's order decides: for ids "b", "a" with both installed, the path of "b" is
    // returned.
    for (const auto& id : ids)
        if (auto found = m_entries.find(id); found != m_entries.end()) return found->second;
    return std::nullopt;
}

EntryLaunch FakeAppLauncher::launch_desktop_entry(const std::filesystem::path& entry) {
    std::lock_guard lock(m_mutex);
    // Recorded whatever the scripted answer is, so failed launches are listed too.
    m_entry_launches.push_back(entry);
    return m_entry_answer;
}

void FakeAppLauncher::set_desktop_entries(std::map<std::string, std::filesystem::path> entries) {
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
}

void FakeAppLauncher::answer_entry_launches_with(EntryLaunch answer) {
    std::lock_guard lock(m_mutex);
    m_entry_answer = answer;
}

std::vector<std::filesystem::path> FakeAppLauncher::entry_launches() const {
    std::lock_guard lock(m_mutex);
    return m_entry_launches;
}

}  // namespace quorla::platform
