import { afterEach, expect, test } from "vitest";
import { UpdatesModel, updateLine } from "../src/lib/updates.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const available = { status: "update_available", current_version: "0.1.3", available_version: "0.2.0", download_url: "https://example.com/d" };

test("a double press sends one check; the result and the version line follow the answer", async () => {
  let answer;
  const core = scriptedCore({
    "plugin:app|version": "0.1.3",
    check_for_updates: () => new Promise((resolve) => (answer = resolve)),
    open_update_download: null,
  });
  const panel = new UpdatesModel();
  await panel.start();
  expect(panel.version).toBe("0.1.3");
  const first = panel.check();
  await panel.check();
  expect(updateLine(panel.status, panel.checking)).toBe("Checking for updates…");
  answer(available);
  await first;
  expect(core.calls.filter(([c]) => c === "check_for_updates")).toHaveLength(1);
  expect(updateLine(panel.status, panel.checking)).toBe("Quorla 0.2.0 is available.");
  await panel.openDownload();
  expect(core.calls.at(-1)).toEqual(["open_update_download", { url: "https://example.com/d" }]);
});

test("texts of the other answers and of failures", async () => {
  expect(updateLine({ status: "up_to_date" }, false)).toBe("Quorla is up to date.");
  expect(updateLine({ status: "unconfigured" }, false)).toBe("Update checks are unavailable in this build.");
  expect(updateLine(null, false)).toBe("");
  let failure = "The update service returned invalid release information.";
  const core = scriptedCore({
    check_for_updates: () => Promise.reject(failure),
    open_update_download: () => Promise.reject({ code: 1 }),
  });
  const panel = new UpdatesModel();
  await panel.check();
  expect(panel.error).toBe("The update service returned invalid release information.");
  failure = { code: 7 };
  await panel.check();
  expect(panel.error).toBe("Could not check for updates. Try again.");
  // Without an available update nothing is opened.
  await panel.openDownload();
  expect(core.calls.some(([c]) => c === "open_update_download")).toBe(false);
  panel.status = { ...available, download_url: undefined };
  expect(panel.downloadUrl).toBe("");
  panel.status = available;
  await panel.openDownload();
  expect(panel.error).toBe("Could not open the download page.");
});

test("a manifest's version reaches the panel as one short line of text", () => {
  const long = "1.".repeat(8000) + "0";
  const cases = [
    ["0.2.0", "Quorla 0.2.0 is available."],
    ["0.2.0\u001b[31m\u007f", "Quorla 0.2.0[31m is available."],
    ["0.2\u2028.0\u2029\u0085", "Quorla 0.2.0 is available."],
    ["<b>0.2</b>", "Quorla <b>0.2</b> is available."],
    [long, `Quorla ${"1.".repeat(20)}… is available.`],
  ];
  for (const [version, line] of cases) {
    expect(updateLine({ status: "update_available", available_version: version }, false)).toBe(line);
  }
});
