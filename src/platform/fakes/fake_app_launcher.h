#pragma once
// An application launcher for tests: scripted candidates per kind, a record of every launch
// it started, and a chosen way of answering (confirm, report a failure, stay silent, or drop
// the confirmation). A URI without ":" is refused as the system would refuse it.
// Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_launcher.h"

namespace quorla::platform {

class FakeAppLauncher final : public AppLauncher {
public:
    enum class Answer { Launched, Failed, Silent, Dropped };

    struct Launch {
        std::string uri;
        HandlerKind kind = HandlerKind::MailLink;
        std::optional<std::string> app_id;  // absent: the system default
    };

    std::vector<InstalledApp> handlers(HandlerKind kind) override;
    std::optional<LaunchRefusal> open_uri(std::string_view uri, HandlerKind kind,
                                          std::optional<std::string_view> app_id,
                                          LaunchConfirmation confirmed) override;

    std::optional<std::filesystem::path> desktop_entry(std::span<const std::string> ids) override;
    EntryLaunch launch_desktop_entry(const std::filesystem::path& entry) override;

    void set_handlers(HandlerKind kind, std::vector<InstalledApp> apps);
    // Installed entries: desktop-file id to the entry file's path.
    void set_desktop_entries(std::map<std::string, std::filesystem::path> entries);
    // How every later entry launch ends.
    void answer_entry_launches_with(EntryLaunch answer);
    // The entry files launched so far.
    std::vector<std::filesystem::path> entry_launches() const;
    void answer_with(Answer answer);
    // Answers the launches that were left silent so far, as a late system answer would.
    void answer_silent_launches(bool launched);
    std::vector<Launch> launches() const;

private:
    mutable std::mutex m_mutex;
    std::map<HandlerKind, std::vector<InstalledApp>> m_handlers;  // guarded by m_mutex
    Answer m_answer = Answer::Launched;                           // guarded by m_mutex
    std::vector<Launch> m_launches;                               // guarded by m_mutex
    std::map<std::string, std::filesystem::path> m_entries;       // guarded by m_mutex
    EntryLaunch m_entry_answer = EntryLaunch::Launched;           // guarded by m_mutex
    std::vector<std::filesystem::path> m_entry_launches;          // guarded by m_mutex
    // Confirmations of silent launches, kept uncalled for the fake's life.
    std::vector<LaunchConfirmation> m_held;  // guarded by m_mutex
};

}  // namespace quorla::platform
