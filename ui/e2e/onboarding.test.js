// The first-run guide in Chromium against the real core, with the speech model downloaded
// from a slow local server.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { copyFileSync, createReadStream, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync, writeSync, closeSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before } from "node:test";
import { launchBrowser, openPage, selectModel, startHost, test, TINY_FIXTURE, waitForWorkspace } from "./support.js";

let server;
let browser;
const hosts = [];
const requests = [];

// Serves the tiny fixture as /ggml-tiny.bin in 1 MB pieces 40 ms apart (about 3 s in all),
// so the page has time to show the progress.
function serveModel() {
  const body = readFileSync(TINY_FIXTURE);
  const piece = 1 << 20;
  const httpServer = createServer((req, res) => {
    requests.push(req.url);
    if (req.url !== "/ggml-tiny.bin") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    let offset = 0;
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      res.write(body.subarray(offset, offset + piece));
      offset += piece;
      if (offset >= body.length) {
        clearInterval(timer);
        res.end();
      }
    }, 40);
    res.on("close", () => clearInterval(timer));
  });
  return new Promise((resolve) => httpServer.listen(0, "127.0.0.1", () => resolve(httpServer)));
}

function sha256(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash("sha256");
    createReadStream(path)
      .on("data", (chunk) => hash.update(chunk))
      .on("end", () => resolve(hash.digest("hex")))
      .on("error", reject);
  });
}

before(async () => {
  assert.ok(TINY_FIXTURE, "QUORLA_TINY_FIXTURE is not set");
  server = await serveModel();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const host of hosts) await host.stop();
  server?.close();
});

async function hostWithModelServer(digest) {
  const host = await startHost({
    args: [
      "--model-base-url",
      `http://127.0.0.1:${server.address().port}/`,
      "--model-sha256",
      `ggml-tiny.bin=${digest}`,
    ],
  });
  hosts.push(host);
  // The guide downloads whichever model the settings select; Tiny is the one the server has.
  await selectModel(host, "Tiny");
  return host;
}

test("a first run goes through the guide, downloads the model with visible progress, and a reload skips the guide", async () => {
  const host = await hostWithModelServer(await sha256(TINY_FIXTURE));
  const { context, page } = await openPage(browser, host, { onboarded: false });

  await page.getByRole("heading", { name: "Set up Quorla" }).waitFor();
  await page
    .getByText(
      "Record a conversation and get a transcript you can edit, search, and export. Recording and transcription stay on your computer. You can add an AI summary later.",
    )
    .waitFor();
  await page.getByRole("button", { name: "Set up audio" }).click();
  await page.getByRole("heading", { name: "Choose what to record" }).waitFor();
  // No sound output to capture here: the Linux answer, and a check instead of a settings pane.
  for (const text of [
    "Use your microphone for your own voice. To also capture people and sounds you hear through your computer, allow meeting audio. Quorla records audio only.",
    "No sound server answers on this computer. Quorla captures meeting audio from the monitor of your sound output, so start PulseAudio or PipeWire and select an output device, then check access again.",
    "Quorla records from the microphone selected in your desktop's sound settings. You can change your audio source later in Quorla Settings.",
  ])
    await page.getByText(text, { exact: true }).waitFor();
  await page.getByRole("button", { name: "Check access again" }).waitFor();
  assert.equal(await page.getByRole("button", { name: /System Settings/ }).count(), 0);
  await page.getByRole("button", { name: "Continue with microphone only" }).click();

  await page.getByRole("heading", { name: "Set up transcription" }).waitFor();
  await page.getByText("Quorla needs a one-time download to turn speech into text on your computer.").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("onboarding_step")), "model");
  const settings = await host.invoke("get_settings");
  assert.equal(settings.audio_source, "Microphone");

  // Every percentage the status shows, in the page as it changes.
  await page.evaluate(() => {
    window.__percentsShown = new Set();
    new MutationObserver(() => {
      for (const status of document.querySelectorAll("[role=status]")) {
        const shown = status.textContent.trim().match(/^Downloading Tiny · (\d+)%$/);
        if (shown) window.__percentsShown.add(Number(shown[1]));
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole("button", { name: "Download Tiny · 75 MB" }).click();
  await page.getByRole("status").filter({ hasText: /^Downloading Tiny · \d+%$/ }).waitFor();
  await page.getByRole("progressbar", { name: "Downloading Tiny" }).waitFor({ state: "detached" });
  const seen = new Set(await page.evaluate(() => [...window.__percentsShown]));
  assert.ok(seen.size >= 3, `progress seen: ${[...seen].join(", ")}`);
  assert.ok([...seen].every((n) => n > 0 && n <= 100));

  await waitForWorkspace(page);
  const tag = page.locator(".workspace-header .tag");
  assert.equal((await tag.textContent()).trim(), "On this computer");
  assert.equal(
    await tag.getAttribute("title"),
    "Recordings and transcripts are stored on this computer. Meeting text is shared only through the AI and assistant options you enable.",
  );
  assert.equal(requests.filter((url) => url === "/ggml-tiny.bin").length, 1);
  assert.equal(await page.evaluate(() => localStorage.getItem("onboarding_complete")), "true");
  assert.equal(await page.evaluate(() => localStorage.getItem("onboarding_step")), null);
  assert.equal(await host.invoke("check_model_exists", { modelName: "ggml-tiny.bin" }), true);

  await page.reload();
  await waitForWorkspace(page);
  assert.equal(await page.getByRole("heading", { name: "Set up Quorla" }).count(), 0);
  await context.close();
});

test("a download that fails its digest check says so and offers the download again", async () => {
  const host = await hostWithModelServer("0".repeat(64));
  const { context, page } = await openPage(browser, host, { onboarded: false });
  await page.getByRole("button", { name: "Set up audio" }).click();
  await page.getByRole("button", { name: "Continue with microphone only" }).click();
  await page.getByRole("button", { name: "Download Tiny · 75 MB" }).click();
  const alert = page.getByRole("alert");
  await alert.waitFor();
  // Nothing a connection would cure: the text does not ask to reconnect.
  assert.equal(
    await alert.textContent(),
    "Download couldn’t finish. Downloaded speech model is incomplete or invalid. Please try again.",
  );
  await page.getByRole("button", { name: "Download Tiny · 75 MB" }).waitFor();
  assert.equal(await host.invoke("check_model_exists", { modelName: "ggml-tiny.bin" }), false);

  // A relaunch resumes at the model screen.
  await page.reload();
  await page.getByRole("heading", { name: "Set up transcription" }).waitFor();
  await context.close();
});

test("a returning user whose model went missing sees only the model screen", async () => {
  const host = await startHost();
  hosts.push(host);
  const { context, page } = await openPage(browser, host, { onboarded: true });
  const settings = await host.invoke("get_settings");
  await page.getByRole("heading", { name: `Restore the ${settings.model} speech model` }).waitFor();
  assert.equal(
    await page.getByText(`The selected ${settings.model} model is missing. Download it again or use another installed model.`).count(),
    1,
  );
  assert.equal(await page.getByRole("heading", { name: "Set up Quorla" }).count(), 0);
  await context.close();
});

test("a returning user whose model is damaged is told so, reaches the meetings, and recording says why it is refused", async () => {
  const host = await startHost();
  hosts.push(host);
  const settings = await host.invoke("get_settings");
  // The tiny model's bytes under the selected model's name: a file is there, but not that model.
  copyFileSync(TINY_FIXTURE, join(host.dataDir, "models", `ggml-${settings.model.toLowerCase()}.bin`));
  const { context, page } = await openPage(browser, host, { onboarded: true });
  await page.getByRole("heading", { name: `Restore the ${settings.model} speech model` }).waitFor();
  await page
    .getByText(`The selected ${settings.model} model is damaged. Download it again or use another installed model.`)
    .waitFor();
  await page.getByRole("button", { name: "Go to your meetings" }).click();
  await waitForWorkspace(page);
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" }).click();
  await page.getByRole("button", { name: "Record meeting" }).click();
  await page
    .getByText(`Download the selected ${settings.model.toLowerCase()} speech model in Settings before recording.`, { exact: false })
    .first()
    .waitFor();
  assert.equal((await host.invoke("get_recording_state")).isRecording, false);
  await context.close();
});

test("offline, a model file placed in the models folder is offered when the window regains focus", async () => {
  const host = await startHost();
  hosts.push(host);
  const { context, page } = await openPage(browser, host, { onboarded: true });
  const settings = await host.invoke("get_settings");
  await page.getByRole("heading", { name: `Restore the ${settings.model} speech model` }).waitFor();
  const folder = join(host.dataDir, "models");
  await page
    .getByText(`Offline? Place a downloaded ggml-*.bin model file in ${folder}, then return to this window.`)
    .waitFor();
  assert.equal(await page.getByRole("button", { name: /^Use installed/ }).count(), 0);

  // The user copies a model in with a file manager and comes back to the window.
  copyFileSync(TINY_FIXTURE, join(folder, "ggml-tiny.bin"));
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  await page.getByRole("button", { name: "Use installed Tiny" }).click();
  await waitForWorkspace(page);
  assert.equal((await host.invoke("get_settings")).model, "Tiny");
  await context.close();
});

test("a model file placed by hand that is not used is named on the model screen, with both sizes", async () => {
  const host = await startHost();
  hosts.push(host);
  const { context, page } = await openPage(browser, host, { onboarded: true });
  const settings = await host.invoke("get_settings");
  await page.getByRole("heading", { name: `Restore the ${settings.model} speech model` }).waitFor();
  const list = page.getByRole("list", { name: "Quorla uses only these files, at exactly these sizes:" });
  assert.deepEqual((await list.getByRole("listitem").allTextContents()).map((t) => t.trim()), [
    "ggml-tiny.bin · 77,691,713 bytes",
    "ggml-base.bin · 147,951,465 bytes",
    "ggml-small.bin · 487,601,967 bytes",
    "ggml-medium.bin · 1,533,763,059 bytes",
  ]);

  // The tiny model saved under the Base model's name, and a model the program does not know.
  const folder = join(host.dataDir, "models");
  copyFileSync(TINY_FIXTURE, join(folder, "ggml-base.bin"));
  copyFileSync(TINY_FIXTURE, join(folder, "ggml-large-v3.bin"));
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  const notes = page.locator(".model-unused");
  await notes.nth(1).waitFor();
  assert.deepEqual(await notes.allTextContents(), [
    "ggml-base.bin in the models folder is not used: it is 77,691,713 bytes, and the Base model’s file is 147,951,465 bytes.",
    "ggml-large-v3.bin in the models folder is not used: its name is not one of the four accepted files.",
  ]);
  assert.equal(await page.getByRole("button", { name: /^Use installed/ }).count(), 0);

  // Under its own name the same file is offered, and no longer named as unused.
  copyFileSync(TINY_FIXTURE, join(folder, "ggml-tiny.bin"));
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  await page.getByRole("button", { name: "Use installed Tiny" }).waitFor();
  assert.equal(await notes.count(), 2);
  await context.close();
});

test("a damaged or special file under a model's name is named on the model screen, and a good one is then offered", async () => {
  const host = await startHost();
  hosts.push(host);
  const { context, page } = await openPage(browser, host, { onboarded: true });
  const settings = await host.invoke("get_settings");
  await page.getByRole("heading", { name: `Restore the ${settings.model} speech model` }).waitFor();
  const file = join(host.dataDir, "models", "ggml-tiny.bin");
  const damaged = (at) => () => {
    copyFileSync(TINY_FIXTURE, file);
    const fd = openSync(file, "r+");
    writeSync(fd, Buffer.alloc(64, 0x5a), 0, 64, at);
    closeSync(fd);
  };
  const notUsedBecause = {
    damaged:
      "ggml-tiny.bin in the models folder is not used: it has the Tiny model’s size but not its published content, so it is damaged or incomplete. Download the model again or replace the file.",
    special: "ggml-tiny.bin in the models folder is not used: it is not a regular file. Remove it and place the Tiny model’s file there.",
    truncated: "ggml-tiny.bin in the models folder is not used: it is 50,000,000 bytes, and the Tiny model’s file is 77,691,713 bytes.",
  };
  const truncated = () => {
    copyFileSync(TINY_FIXTURE, file);
    truncateSync(file, 50_000_000);
  };
  const cases = [
    ["header damaged", damaged(4), notUsedBecause.damaged],
    ["body damaged", damaged(3 << 20), notUsedBecause.damaged],
    ["truncated", truncated, notUsedBecause.truncated],
    ["a FIFO", () => execFileSync("mkfifo", [file]), notUsedBecause.special],
    ["a folder", () => mkdirSync(file), notUsedBecause.special],
    ["a link to /dev/zero", () => symlinkSync("/dev/zero", file), notUsedBecause.special],
  ];
  const notes = page.locator(".model-unused");
  for (const [name, place, sentence] of cases) {
    rmSync(file, { recursive: true, force: true });
    place();
    await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
    await page.getByText(sentence, { exact: true }).waitFor();
    assert.equal(await notes.count(), 1, name);
    assert.equal(await page.getByRole("button", { name: /^Use installed/ }).count(), 0, name);
    assert.equal(await host.invoke("check_model_exists", { modelName: "tiny" }), false, name);
  }

  rmSync(file, { recursive: true, force: true });
  copyFileSync(TINY_FIXTURE, file);
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  await page.getByRole("button", { name: "Use installed Tiny" }).waitFor();
  assert.equal(await notes.count(), 0);
  await context.close();
});

test("a store that was an empty file is said on the very first screen, before any set-up step", async () => {
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  mkdirSync(join(folder, "data"), { recursive: true });
  writeFileSync(join(folder, "data", "velmo_quint.db"), "");
  const host = await startHost({ folder });
  try {
    const { context, page } = await openPage(browser, host, { onboarded: false });
    await page.getByRole("heading", { name: "Set up Quorla" }).waitFor();
    const notice = page.getByRole("status").filter({ hasText: "was an empty file" });
    await notice.waitFor();
    assert.equal(
      await notice.locator("span").textContent(),
      `The meeting database ${join(folder, "data", "velmo_quint.db")} was an empty file, so Quorla has started a new, empty meeting store in it. If your meetings were in it, restore the file from a backup while Quorla is closed.`,
    );
    await context.close();
  } finally {
    await host.stop();
  }
});
