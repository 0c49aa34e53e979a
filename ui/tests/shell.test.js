import { afterEach, expect, test } from "vitest";
import {
  appVersion,
  confirmDialog,
  invoke,
  isWebLink,
  openDialog,
  openUrl,
  saveDialog,
  useTransport,
  writeTextFile,
} from "../src/lib/shell.js";

afterEach(() => {
  delete globalThis.window;
  delete globalThis.fetch;
  useTransport(null);
});

test("over HTTP a command is a POST of its arguments; an error answer rejects with its text", async () => {
  const sent = [];
  globalThis.fetch = async (url, init) => {
    sent.push([url, init.method, init.body]);
    const answer = url.endsWith("/fail") ? { error: "Meeting no longer exists" } : { value: { ok: 1 } };
    return { json: async () => answer };
  };
  expect(await invoke("get_session", { sessionId: "a b" })).toEqual({ ok: 1 });
  await expect(invoke("fail")).rejects.toBe("Meeting no longer exists");
  expect(sent[0]).toEqual(["/__quorla/invoke/get_session", "POST", '{"sessionId":"a b"}']);
});

test("inside the app a command goes through the shell's channel and its answer", async () => {
  const posted = [];
  globalThis.window = {
    quorlaShell: { postMessage: async (text) => (posted.push(JSON.parse(text)), '{"value":null}') },
  };
  expect(await invoke("get_recording_state")).toBeNull();
  expect(posted).toEqual([{ command: "get_recording_state", args: {} }]);
});

test("only web links are opened, and only through the shell's opener", async () => {
  const calls = [];
  useTransport({ invoke: async (command, args) => calls.push([command, args]), listen: () => () => {} });
  for (const bad of ["javascript:alert(1)", "file:///etc/passwd", "quorla://localhost/", "not a url", "", null])
    expect(isWebLink(bad)).toBe(false);
  await expect(openUrl("file:///etc/passwd")).rejects.toBe("Only http and https links can be opened");
  await openUrl("https://meet.example/abc");
  expect(calls).toEqual([["plugin:opener|open_url", { url: "https://meet.example/abc" }]]);
});

test("dialogs, file writing and the version reach the shell in the form it decodes", async () => {
  const calls = [];
  useTransport({ invoke: async (command, args) => (calls.push([command, args]), null), listen: () => () => {} });
  const filters = [{ name: "Markdown", extensions: ["md"] }];
  await saveDialog({ defaultPath: "meeting-notes.md", filters });
  await openDialog({ directory: true, multiple: false, title: "Select Obsidian Vault Folder" });
  await writeTextFile("/home/me/meeting-notes.md", "# Notes");
  await appVersion();
  expect(calls).toEqual([
    ["plugin:dialog|save", { options: { defaultPath: "meeting-notes.md", filters } }],
    ["plugin:dialog|open", { options: { directory: true, multiple: false, title: "Select Obsidian Vault Folder" } }],
    ["plugin:fs|write_text_file", { path: "/home/me/meeting-notes.md", contents: "# Notes" }],
    ["plugin:app|version", {}],
  ]);
});

test("a confirmation is the shell's message box with OK and Cancel, and only OK confirms", async () => {
  const calls = [];
  const answers = [true, false, null, "yes"];
  useTransport({ invoke: async (command, args) => (calls.push([command, args]), answers.shift()), listen: () => () => {} });
  const asked = [];
  for (let i = 0; i < 4; i++) asked.push(await confirmDialog("Delete this meeting?"));
  expect(asked).toEqual([true, false, false, false]);
  expect(calls[0]).toEqual(["plugin:dialog|message", { message: "Delete this meeting?", buttons: "OkCancel" }]);
});
