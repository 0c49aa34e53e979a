import { afterEach, expect, test } from "vitest";
import { invoke, isWebLink, openUrl, useTransport } from "../src/lib/shell.js";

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

test("inside the app a command goes through the message handler and its reply", async () => {
  const posted = [];
  globalThis.window = {
    webkit: {
      messageHandlers: {
        quorla: { postMessage: async (text) => (posted.push(JSON.parse(text)), '{"value":null}') },
      },
    },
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
