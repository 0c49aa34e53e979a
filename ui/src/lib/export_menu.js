// The meeting export behind the header's Export menu: pending notes first, then the file the
// user picks, with the clipboard as the fallback when the file cannot be written.
import * as client from "./client.js";
import { copyText, saveDialog, writeTextFile } from "./shell.js";
import { flushPendingSaves } from "./stores/pending.js";

export const OBSIDIAN_FAILED = "Obsidian export failed. Check vault settings and try again.";
export const COPIED_INSTEAD = "The file could not be saved. The meeting notes were copied to your clipboard.";
export const NOTHING_SAVED = "The export and clipboard copy failed. Please try another location.";

export const EXPORTS = {
  markdown: {
    label: "Markdown (.md)",
    fetch: client.exportSessionMarkdown,
    dialog: { defaultPath: "meeting-notes.md", filters: [{ name: "Markdown", extensions: ["md"] }] },
  },
  txt: {
    label: "Plain Text (.txt)",
    fetch: client.exportSessionTxt,
    dialog: { defaultPath: "meeting-notes.txt", filters: [{ name: "Text", extensions: ["txt"] }] },
  },
  obsidian: { label: "Obsidian Vault (.md)" },
};

// Runs one export. Resolves with the error box's text ("" when there is none); the Obsidian
// outcomes are told through `alert`.
export async function runExport(kind, sessionId, { alert = (text) => window.alert(text) } = {}) {
  try {
    await flushPendingSaves();
    if (kind === "obsidian") {
      const answer = await client.exportSessionObsidian(sessionId);
      if (answer?.path) alert(`Exported to Obsidian:\n${answer.path}`);
      return "";
    }
    const entry = EXPORTS[kind];
    const text = await entry.fetch(sessionId);
    const path = await saveDialog(entry.dialog);
    if (path) await writeTextFile(path, text);
    return "";
  } catch (error) {
    console.error("Export failed:", error);
    if (kind === "obsidian") {
      alert(OBSIDIAN_FAILED);
      return "";
    }
    try {
      await copyText(await EXPORTS[kind].fetch(sessionId));
      return COPIED_INSTEAD;
    } catch {
      return NOTHING_SAVED;
    }
  }
}
