import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { capitalized, words } from "../src/lib/platform_words.js";

test("the platform words say what is true on Linux", () => {
  expect({ ...words }).toEqual({
    thisComputer: "this computer",
    yourComputer: "your computer",
    theComputer: "the computer",
    keyring: "your keyring",
    keyringAtStart: "Your keyring",
    keyringName: "keyring",
    loginKeyring: "your login keyring",
    desktopSettings: "your desktop's settings",
    soundSettings: "your desktop's sound settings",
    systemName: "Linux",
    systemAudioAccess: "to record from your desktop's sound server",
    soundServers: "PulseAudio or PipeWire",
    calendarApp: "your desktop's calendar",
    calendarAccessPlace: "the permissions of your calendar folder",
    applications: "your desktop's applications",
    chatgptTool: "the Codex command-line tool",
    chatgptDesktop: "Codex",
    chatgptDesktopNote: "Codex · local MCP",
  });
  expect(Object.isFrozen(words)).toBe(true);
  expect(capitalized(words.thisComputer)).toBe("This computer");
});

// Every file of the interface, without its comments: what is left is code and visible text.
function withoutComments(text) {
  return text
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
}

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(js|svelte|html)$/.test(entry.name) ? [path] : [];
  });
}

// Another platform's names, and an application that does not exist here.
const otherPlatform = /\bMac\b|macOS|System Settings|\bKeychain\b|in Applications\b|ChatGPT [Dd]esktop/;

test("no visible text of the interface names another platform", () => {
  for (const seen of ["Audio stays on this Mac.", 'appName = () => "ChatGPT desktop"', "ChatGPT Desktop · also works"]) expect(otherPlatform.test(seen)).toBe(true);
  expect(withoutComments('a("x"); // "Mac"\n/* macOS */ <!-- System Settings --> b("https://x")')).toBe('a("x"); \n  b("https://x")');
  const root = join(import.meta.dirname, "..");
  const files = [...sources(join(root, "src")), ...sources(join(root, "public")), join(root, "index.html")];
  expect(files.length).toBeGreaterThan(20);
  const found = files.flatMap((file) =>
    withoutComments(readFileSync(file, "utf8"))
      .split("\n")
      .filter((line) => otherPlatform.test(line))
      .map((line) => `${file}: ${line.trim()}`),
  );
  expect(found).toEqual([]);
});
