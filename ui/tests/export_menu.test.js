import { afterEach, expect, test, vi } from "vitest";
import { runExport } from "../src/lib/export_menu.js";
import { registerPendingSave } from "../src/lib/stores/pending.js";
import { scriptedCore } from "./support.js";

const fail = (text) => () => {
  throw text;
};
const names = (core) => core.calls.map(([command]) => command);

afterEach(() => vi.restoreAllMocks());

// One row a save and its outcome. Each format's row names the command that renders it and the
// dialog's file name, so a format added to the menu needs only its own rows here.
test.each([
  // kind, its command, the dialog's file name, dialog answer, writer -> commands sent after the
  // format's own, clipboard (through the shell), error box
  ["markdown", "export_session_markdown", "meeting-notes.md", "/home/u/notes.md", null, ["plugin:dialog|save", "plugin:fs|write_text_file"], [], ""],
  ["txt", "export_session_txt", "meeting-notes.txt", null, null, ["plugin:dialog|save"], [], ""],
  [
    "markdown",
    "export_session_markdown",
    "meeting-notes.md",
    "/read-only/notes.md",
    fail("Permission denied"),
    ["plugin:dialog|save", "plugin:fs|write_text_file", "export_session_markdown", "plugin:clipboard|write_text"],
    ["# Notes"],
    "The file could not be saved. The meeting notes were copied to your clipboard.",
  ],
])("%s to %j", async (kind, command, fileName, path, writer, after, clipboard, box) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const core = scriptedCore({
    [command]: "# Notes",
    "plugin:dialog|save": path,
    "plugin:fs|write_text_file": writer,
  });
  expect(await runExport(kind, "m1", { alert: fail("no alert expected") })).toBe(box);
  expect(names(core)).toEqual([command, ...after]);
  expect(core.calls.filter(([c]) => c === "plugin:clipboard|write_text").map(([, args]) => args.text)).toEqual(clipboard);
  const [, save] = core.calls.find(([c]) => c === "plugin:dialog|save");
  expect(save.options.defaultPath).toBe(fileName);
  if (path && !writer) expect(core.calls.at(-1)[1]).toEqual({ path, contents: "# Notes" });
});

test("the text is fetched after pending notes are saved and before the dialog opens", async () => {
  const order = [];
  scriptedCore({
    export_session_markdown: () => (order.push("export"), "# Notes"),
    "plugin:dialog|save": () => (order.push("dialog"), null),
  });
  const stop = registerPendingSave(async () => order.push("notes"));
  await runExport("markdown", "m1");
  stop();
  expect(order).toEqual(["notes", "export", "dialog"]);
});

test("when the clipboard fails too, the box says nothing was saved", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  scriptedCore({
    export_session_txt: "Notes",
    "plugin:dialog|save": "/x.txt",
    "plugin:fs|write_text_file": fail("No space"),
    "plugin:clipboard|write_text": fail("no clipboard"),
  });
  const box = await runExport("txt", "m1");
  expect(box).toBe("The export and clipboard copy failed. Please try another location.");
});

test.each([
  ["a written note", { path: "/vault/Weekly.md" }, ["Exported to Obsidian:\n/vault/Weekly.md"]],
  ["an unset vault", fail("Obsidian vault path not configured"), ["Obsidian export failed. Check vault settings and try again."]],
])("Obsidian: %s", async (_, answer, alerts) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const core = scriptedCore({ export_session_obsidian: answer });
  const shown = [];
  expect(await runExport("obsidian", "m1", { alert: (t) => shown.push(t) })).toBe("");
  expect(shown).toEqual(alerts);
  expect(names(core)).toEqual(["export_session_obsidian"]);
});
