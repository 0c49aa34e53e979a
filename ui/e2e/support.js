// Shared start-up for the browser tests: the test host on a fresh data folder, headless
// Chromium, and pages opened either at the first-run guide or straight in the workspace; the
// tests' time limits, their waits, and what a failed test leaves behind to read.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { availableParallelism, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, test as nodeTest } from "node:test";
import { chromium } from "playwright-core";

export const HOST = process.env.QUORLA_TEST_HOST;
export const TINY_FIXTURE = process.env.QUORLA_TINY_FIXTURE;
const CHROMIUM = process.env.QUORLA_CHROMIUM ?? "/usr/bin/chromium";

// How much slower than a quiet eight-core machine this one is taken to be: the environment's
// QUORLA_TEST_TIME_SCALE (scripts/run_tests sets it from the processors the run may use), else
// worked out the same way from the processors this process may use; times the slowdown of a
// sanitizer build's host (QUORLA_SANITIZER_SLOWDOWN, set by the build).
function timeScale() {
  const given = Number(process.env.QUORLA_TEST_TIME_SCALE);
  const cpus = availableParallelism();
  const machine = given >= 1 && given <= 100 ? given : cpus <= 2 ? 2 : cpus <= 4 ? 1.5 : 1;
  const sanitizer = Number(process.env.QUORLA_SANITIZER_SLOWDOWN);
  return machine * (sanitizer >= 1 ? sanitizer : 1);
}

export const TIME_SCALE = timeScale();

// `ms` as a time limit on this machine. Every limit that only guards against a hang goes
// through it; a time the product promises is never scaled.
export const scaled = (ms) => Math.round(ms * TIME_SCALE);

// The default deadline of a wait for a state (Playwright's actions and waits too).
export const WAIT_MS = scaled(30_000);
// The deadline of one whole test.
export const TEST_MS = scaled(240_000);
const STOP_TIMEOUT_MS = scaled(15_000);
const START_TIMEOUT_MS = scaled(30_000);
const ARTIFACT_DIR = process.env.QUORLA_ARTIFACT_DIR ?? join(tmpdir(), "quorla-ui-e2e-artifacts");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const describe = (value) => {
  try {
    return typeof value === "string" ? value : JSON.stringify(value);
  } catch {
    return String(value);
  }
};

// Reads a state with `read` until `reached` holds for it and resolves with that state; past the
// deadline it fails naming `what` and the last state it read.
export async function eventually(what, read, reached = Boolean, { timeout = WAIT_MS, interval = 25 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const seen = await read();
    if (reached(seen)) return seen;
    if (Date.now() >= deadline) throw new Error(`${what}: not reached within ${timeout} ms; last seen: ${describe(seen)}`);
    await pause(interval);
  }
}

// The one kind of fixed wait a test may use: to show that something does NOT happen, it watches
// for `ms` (scaled) after the action that must not cause it. Prefer a later event that must come
// after it where one exists.
export const observeNothingFor = (ms) => pause(scaled(ms));

// Sends SIGTERM unless the child already ended; resolves with its exit status, or with a text
// naming the signal that ended it or the time-out after which it was killed.
export async function quit(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once("exit", () => resolve()));
    child.kill("SIGTERM");
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve("late"), STOP_TIMEOUT_MS)));
    if ((await Promise.race([ended, late])) === "late") {
      child.kill("SIGKILL");
      await ended;
      return `no exit within ${STOP_TIMEOUT_MS} ms`;
    }
    clearTimeout(timer);
  }
  return child.exitCode ?? `signal ${child.signalCode}`;
}

// Starts quorla_test_host with `args` on a data folder of its own. With `seedModel` the tiny
// fixture is installed as the Tiny speech model and the settings select it, so the first-run
// guide has nothing left to ask once `onboarding_complete` is in local storage (see openPage).
// Resolves with {url, origin, token, folder, dataDir, child, invoke(command, args), stop()}.
// `folder` starts it on the folder of an earlier host stopped with keepData; `env` adds to or
// replaces variables of the host's environment.
export async function startHost({
  args = [],
  seedModel = false,
  folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-")),
  env = {},
} = {}) {
  assert.ok(HOST, "QUORLA_TEST_HOST is not set");
  const dataDir = join(folder, "data");
  if (seedModel) {
    assert.ok(TINY_FIXTURE, "QUORLA_TINY_FIXTURE is not set");
    mkdirSync(join(dataDir, "models"), { recursive: true });
    copyFileSync(TINY_FIXTURE, join(dataDir, "models", "ggml-tiny.bin"));
  }
  const child = spawn(HOST, args, {
    env: { ...process.env, ...env, VELMO_QUINT_DATA_DIR: dataDir },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the test host gave no address within ${START_TIMEOUT_MS} ms; its output: ${JSON.stringify(out)}`));
    }, START_TIMEOUT_MS);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/QUORLA_TEST_HOST_URL=(\S+)/);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended with ${code ?? signal} before it gave its address`));
    });
  });
  const parsed = new URL(url);
  const host = {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get("token"),
    folder,
    dataDir,
    child,
    invoke: (command, commandArgs = {}) => invokeOn(host, command, commandArgs),
    // Asks the host to quit as the system would and fails unless it ends with status 0 within
    // STOP_TIMEOUT_MS (a host that already ended must have ended with 0 too).
    async stop({ keepData = false } = {}) {
      const ended = await quit(child);
      if (!keepData) rmSync(folder, { recursive: true, force: true });
      assert.equal(ended, 0, `the test host ended with ${ended}`);
    },
  };
  if (seedModel) await selectModel(host, "Tiny");
  return host;
}

// Sends `text` to one of the host's routes with the page's origin and token; resolves with
// the status and the answer's text.
function requestHost(host, path, method, text) {
  return new Promise((resolve, reject) => {
    const req = request(
      `${host.origin}${path}`,
      {
        method,
        headers: {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(text),
          Origin: host.origin,
          "X-Quorla-Token": host.token,
        },
      },
      (res) => {
        let answer = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (answer += chunk));
        res.on("end", () => resolve({ status: res.statusCode, text: answer }));
      },
    );
    req.on("error", reject);
    req.end(text);
  });
}

// Runs a command of the core from the test itself; resolves with its answer, rejects with
// its error text.
async function invokeOn(host, command, args) {
  const path = `/__quorla/invoke/${encodeURIComponent(command)}`;
  const { status, text } = await requestHost(host, path, "POST", JSON.stringify(args));
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Error(`${command}: HTTP ${status} ${text}`);
  }
  if (answer && typeof answer === "object" && "error" in answer) throw new Error(String(answer.error));
  return answer?.value ?? null;
}

// A route of the test host's scripted shell (/__quorla/test/<route>): GET without a body,
// POST with one. Resolves with its JSON.
export async function testRoute(host, route, body) {
  const text = body === undefined ? "" : JSON.stringify(body);
  const answer = await requestHost(host, `/__quorla/test/${route}`, body === undefined ? "GET" : "POST", text);
  if (answer.status !== 200) throw new Error(answer.text);
  return JSON.parse(answer.text);
}

// Saves `model` (a display name such as "Tiny") as the selected speech model.
export async function selectModel(host, model) {
  const settings = await host.invoke("get_settings");
  await host.invoke("update_settings", { settings: { ...settings, model } });
}

export function launchBrowser() {
  // Playwright starts Chromium headless on a fresh profile folder of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// The browser a file's tests share, launched before the first test, and the hosts they start:
// with `hostOptions` one host started up front as `core`, and any host started through
// `shared.startHost`. All of them stop after the last test.
export function shareBrowser(hostOptions) {
  const hosts = [];
  const shared = {
    browser: undefined,
    core: undefined,
    async startHost(options) {
      const host = await startHost(options);
      hosts.push(host);
      return host;
    },
  };
  before(async () => {
    shared.browser = await launchBrowser();
    if (hostOptions) shared.core = await startHost(hostOptions);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.core?.stop();
    for (const host of hosts) await host.stop();
  });
  return shared;
}

// The pages opened by the test that is running: what a failure saves, and what its end checks.
let testPages = null;

// A test of this suite: node:test's, within TEST_MS, and failed by an uncaught error of a page
// it opened or by a page's dialog that the test did not answer itself. When it fails, each of
// its pages still open leaves a screenshot and its text in ARTIFACT_DIR, and their paths are
// printed.
export function test(name, fn) {
  nodeTest(name, { timeout: TEST_MS + STOP_TIMEOUT_MS }, async (t) => {
    const pages = (testPages = []);
    let timer;
    try {
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the test did not end within ${TEST_MS} ms`)), TEST_MS);
      });
      await Promise.race([fn(t), late]);
      for (const { page, pageErrors, unansweredDialogs } of pages) {
        assert.deepEqual(pageErrors, [], `uncaught errors of the page at ${page.url()}`);
        assert.deepEqual(unansweredDialogs, [], `dialogs the test did not expect at ${page.url()}`);
      }
    } catch (error) {
      await saveArtifacts(name, pages);
      for (const { context } of pages) await context.close().catch(() => {});
      throw error;
    } finally {
      clearTimeout(timer);
      testPages = null;
    }
  });
}

const slug = (text) => text.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "").slice(0, 80);

// Resolves with what `promise` gives, or with `fallback` after `ms`.
function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(fallback), ms)));
  return Promise.race([promise.finally(() => clearTimeout(timer)), late]);
}

async function saveArtifacts(testName, pages) {
  const open = pages.filter(({ page }) => !page.isClosed());
  if (open.length === 0) {
    console.error(`${testName}: no page was open to record`);
    return;
  }
  mkdirSync(ARTIFACT_DIR, { recursive: true });
  const stem = `${basename(process.argv[1] ?? "e2e", ".test.js")}-${slug(testName)}`;
  for (const [i, { page, pageErrors, unansweredDialogs }] of open.entries()) {
    const base = join(ARTIFACT_DIR, open.length === 1 ? stem : `${stem}-${i + 1}`);
    const shot = await within(
      page.screenshot({ path: `${base}.png`, fullPage: true, timeout: scaled(10_000) }).then(
        () => `${base}.png`,
        (error) => `no screenshot (${error.message.split("\n")[0]})`,
      ),
      scaled(12_000),
      "no screenshot (timed out)",
    );
    const text = await within(
      page.evaluate(() => document.body?.innerText ?? "").catch((error) => `(could not read the page: ${error.message})`),
      scaled(5_000),
      "(the page did not answer)",
    );
    const report = [
      `URL: ${page.url()}`,
      `page errors: ${describe(pageErrors)}`,
      `dialogs nobody answered: ${describe(unansweredDialogs)}`,
      "",
      text,
    ].join("\n");
    writeFileSync(`${base}.txt`, report);
    console.error(`${testName}: the page as it was: ${shot}, its text: ${base}.txt`);
  }
}

// A fresh browser context on the host's start page. With `onboarded` (the default) the page
// counts as a returning user's, so a seeded model takes it straight to the workspace;
// `initScripts` run in the page before its own scripts. Resolves with {context, page, response,
// violations, pageErrors} (violations: CSP console messages; pageErrors: uncaught errors of the
// page). A dialog the page opens is for the test to answer with its own "dialog" handler; one
// that no handler of the test is there for is dismissed and fails the test.
export async function openPage(
  browser,
  host,
  { viewport = { width: 1120, height: 780 }, onboarded = true, initScripts = [] } = {},
) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(WAIT_MS);
  if (onboarded) await context.addInitScript(() => localStorage.setItem("onboarding_complete", "true"));
  for (const script of initScripts) await context.addInitScript(script);
  const page = await context.newPage();
  const violations = [];
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  const pageErrors = [];
  page.on("pageerror", (error) => {
    pageErrors.push(String(error));
    console.error("page error:", error);
  });
  const unansweredDialogs = [];
  page.on("dialog", (dialog) => {
    if (page.listenerCount("dialog") > 1) return;
    unansweredDialogs.push(`${dialog.type()}: ${dialog.message()}`);
    console.error(`unexpected ${dialog.type()}: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  testPages?.push({ page, context, pageErrors, unansweredDialogs });
  const response = await page.goto(host.url);
  return { context, page, response, violations, pageErrors };
}

// As openPage, then waits for the workspace.
export async function openWorkspace(browser, host, options = {}) {
  const opened = await openPage(browser, host, options);
  await waitForWorkspace(opened.page);
  return opened;
}

// Goes to the meetings list and opens the meeting titled `title`.
export async function openMeeting(page, title) {
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" }).click();
  await page.locator(".meeting-row").filter({ hasText: title }).click();
  await page.locator(".meeting-detail").waitFor();
}

export function waitForWorkspace(page) {
  return page.getByRole("navigation", { name: "Main navigation" }).waitFor();
}

export const headerTitle = (page) => page.locator(".workspace-header h1").textContent();

// Waits until the workspace header reads exactly `title`.
export const waitForHeader = (page, title) =>
  page.waitForFunction((t) => document.querySelector(".workspace-header h1")?.textContent === t, title);

// An init script for openPage: keeps every core event the page receives, in order, for
// `emitAndSettle`.
export function keepEvents() {
  window.__quorlaEvents = [];
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      window.__quorlaEventSource = this;
      this.addEventListener("message", (message) => {
        try {
          window.__quorlaEvents.push(JSON.parse(message.data));
        } catch {
          // not an event of the core
        }
      });
    }
  };
}

let markers = 0;

// Sends `events` ([name, payload] pairs) through the host's emit route once `page` listens to
// the core's events, then a marker event, and resolves once the page has received the marker and
// drawn two frames after it: by then it has handled every event sent before, so a check that
// something did NOT happen needs no waiting time. The page must have been opened with
// `keepEvents` among its init scripts.
export async function emitAndSettle(host, page, events) {
  await page.waitForFunction(() => window.__quorlaEventSource?.readyState === 1);
  for (const [event, payload] of events) await testRoute(host, "emit", { event, payload });
  const marker = `e2e-marker-${++markers}`;
  await testRoute(host, "emit", { event: marker, payload: null });
  await page.waitForFunction((name) => window.__quorlaEvents.some((e) => e.event === name), marker);
  await afterFrames(page);
}

// Resolves once the recording `sessionId` of `host` holds more than a second of audio on disk
// (16 kHz, two 32-bit channels, after the 68-byte header), so that it survives the process.
export async function waitForRecordedSecond(host, sessionId) {
  const size = async () => {
    const { audio_path: path } = await host.invoke("get_session", { sessionId });
    return path && existsSync(path) ? statSync(path).size : 0;
  };
  await eventually(`more than a second of audio in the recording ${sessionId}`, size, (bytes) => bytes > 68 + 16_000 * 8);
}

// Resolves once `page` has drawn two more frames: whatever its last change set off within the
// same turn (a scroll after the DOM update, say) has happened by then.
export const afterFrames = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
