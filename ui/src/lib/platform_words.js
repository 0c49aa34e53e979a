// The words a visible text uses for the computer and its desktop: the one place that says what
// the machine, its secret store and its settings are called here. A text that names one of them
// takes the word from this table and keeps the rest of its sentence. The core keeps the same
// table for its own texts.
export const words = Object.freeze({
  thisComputer: "this computer", // "this Mac"
  yourComputer: "your computer", // "your Mac"
  theComputer: "the computer", // "the Mac"; "your Mac" going to sleep
  keyring: "your keyring", // "Keychain", "macOS Keychain"
  keyringAtStart: "Your keyring", // the same, opening a sentence
  keyringName: "keyring", // "Keychain" naming the store itself ("Retry Keychain / migration")
  loginKeyring: "your login keyring", // "your login keychain"
  desktopSettings: "your desktop's settings", // "System Settings"
  soundSettings: "your desktop's sound settings", // "macOS Sound settings"
  systemName: "Linux", // "macOS"
  systemAudioAccess: "to record from your desktop's sound server", // "in Screen & System Audio Recording"
  // The sound servers that give the microphone and meeting audio (the Mac's audio always answers).
  soundServers: "PulseAudio or PipeWire",
  calendarApp: "your desktop's calendar", // "macOS Calendar"
  applications: "your desktop's applications", // "Applications", where installed apps are found
  // Where calendar access is granted: "System Settings" and "System Settings > Privacy & Security > Calendars".
  calendarAccessPlace: "the permissions of your calendar folder",
  // What a ChatGPT account connects through: "ChatGPT desktop", which carries the Codex tool.
  chatgptTool: "the Codex command-line tool",
  // The desktop client whose configuration the assistant set-up edits: "ChatGPT desktop".
  chatgptDesktop: "Codex",
  // The note under "ChatGPT" in the set-up's client choice: "Desktop · also works with Codex".
  chatgptDesktopNote: "Codex · local MCP",
});

// The same words with a capital first letter, for the start of a sentence or a label.
export function capitalized(word) {
  return word.charAt(0).toUpperCase() + word.slice(1);
}
