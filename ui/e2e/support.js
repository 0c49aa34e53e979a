// Shared start-up for the browser tests: the test host on a fresh data folder, headless
// Chromium, and pages opened either at the first-run guide or straight in the workspace.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

export const HOST = process.env.QUORLA_TEST_HOST;
export const TINY_FIXTURE = process.env.QUORLA_TINY_FIXTURE;
const CHROMIUM = process.env.QUORLA_CHROMIUM ?? "/usr/bin/chromium";

const STOP_TIMEOUT_MS = 15_000;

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
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/QUORLA_TEST_HOST_URL=(\S+)/);
      if (found) resolve(found[1]);
    });
    child.on("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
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

// A fresh browser context on the host's start page. With `onboarded` (the default) the page
// counts as a returning user's, so a seeded model takes it straight to the workspace.
// Resolves with {context, page, response, violations, pageErrors} (violations: CSP console
// messages; pageErrors: uncaught errors of the page).
export async function openPage(browser, host, { viewport = { width: 1120, height: 780 }, onboarded = true } = {}) {
  const context = await browser.newContext({ viewport });
  if (onboarded) await context.addInitScript(() => localStorage.setItem("onboarding_complete", "true"));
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
