#pragma once
// The words a visible text uses for the computer and its desktop: the one place that says
// what the machine, its secret store and its settings are called here. A text that names one
// of them takes the word from this table and keeps the rest of its sentence, so a port to
// another desktop changes these lines and nothing else.
//
// A word is a `Phrase`: it reads as a `std::string_view`, formats with fmt, and joins with
// other text at compile time through `joined_text`, for messages kept as constants:
//
//   inline constexpr const char* kWarning =
//       joined_text<"Check ", platform_words::kTheComputer, "’s input device.">;

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace quorla {

// A fixed piece of text that can be a template argument.
template <std::size_t N>
struct Phrase {
    char text[N]{};

    consteval Phrase(const char (&literal)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
    constexpr operator std::string_view() const { return view(); }
};

namespace detail {
template <Phrase... Parts>
struct JoinedText {
    static constexpr std::size_t kLength = ((sizeof(Parts.text) - 1) + ... + 0);
    static constexpr std::array<char, kLength + 1> kChars = [] {
        std::array<char, kLength + 1> out{};
        std::size_t at = 0;
        ((Parts.view().copy(out.data() + at, Parts.view().size()), at += Parts.view().size()), ...);
        return out;
    }();
};
}  // namespace detail

// The parts as one NUL-terminated text with static storage.
template <Phrase... Parts>
inline constexpr const char* joined_text = detail::JoinedText<Parts...>::kChars.data();

namespace platform_words {

// Each entry: what this build says, and in the comment the macOS wording it replaces.
inline constexpr Phrase kThisComputer = "this computer";                   // "this Mac"
inline constexpr Phrase kYourComputer = "your computer";                   // "your Mac"
inline constexpr Phrase kTheComputer = "the computer";                     // "the Mac"; "your Mac" going to sleep
inline constexpr Phrase kKeyring = "your keyring";                         // "Keychain", "macOS Keychain"
inline constexpr Phrase kKeyringAtStart = "Your keyring";                  // the same, opening a sentence
inline constexpr Phrase kLoginKeyring = "your login keyring";              // "your login keychain"
inline constexpr Phrase kKeyringService = "keyring service";               // "Keychain service"
inline constexpr Phrase kDesktopKeyring = "your desktop's keyring";        // "Keychain Access"
inline constexpr Phrase kDesktopSettings = "your desktop's settings";      // "System Settings"
inline constexpr Phrase kSoundSettings = "your desktop's sound settings";  // "macOS Sound settings"
inline constexpr Phrase kSystemName = "Linux";                             // "macOS"
// The sound servers that give the microphone and meeting audio (the Mac's audio always answers).
inline constexpr Phrase kSoundServers = "PulseAudio or PipeWire";
// Where meeting audio is allowed: "in Screen & System Audio Recording".
inline constexpr Phrase kSystemAudioAccess = "to record from your desktop's sound server";
// What a ChatGPT account connects through: "ChatGPT desktop", which carries the Codex tool.
inline constexpr Phrase kChatGptTool = "the Codex command-line tool";

}  // namespace platform_words
}  // namespace quorla

template <std::size_t N>
struct fmt::formatter<quorla::Phrase<N>> : fmt::formatter<std::string_view> {
    auto format(const quorla::Phrase<N>& phrase, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(phrase.view(), context);
    }
};
