// Shared start-up for the browser tests: the test host on a fresh data folder, headless
// Chromium, and pages opened either at the first-run guide or straight in the workspace.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const HOST = process.env.QUORLA_TEST_HOST;
export const TINY_FIXTURE = process.env.QUORLA_TINY_FIXTURE;
const CHROMIUM = process.env.QUORLA_CHROMIUM ?? "/usr/bin/chromium";

// Starts quorla_test_host with `args` on a data folder of its own. With `seedModel` the tiny
// fixture is installed as the Tiny speech model and the settings select it, so the first-run
// guide has nothing left to ask once `onboarding_complete` is in local storage (see openPage).
// Resolves with {url, origin, token, dataDir, invoke(command, args), stop()}.
export async function startHost({ args = [], seedModel = false } = {}) {
  assert.ok(HOST, "QUORLA_TEST_HOST is not set");
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  const dataDir = join(folder, "data");
  if (seedModel) {
    assert.ok(TINY_FIXTURE, "QUORLA_TINY_FIXTURE is not set");
    mkdirSync(join(dataDir, "models"), { recursive: true });
    copyFileSync(TINY_FIXTURE, join(dataDir, "models", "ggml-tiny.bin"));
  }
  const child = spawn(HOST, args, {
    env: { ...process.env, VELMO_QUINT_DATA_DIR: dataDir },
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
    dataDir,
    invoke: (command, commandArgs = {}) => invokeOn(host, command, commandArgs),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
  if (seedModel) await selectModel(host, "Tiny");
  return host;
}

// Runs a command of the core from the test itself; resolves with its answer, rejects with
// its error text.
function invokeOn(host, command, args) {
  const body = JSON.stringify(args);
  return new Promise((resolve, reject) => {
    const req = request(
      `${host.origin}/__quorla/invoke/${encodeURIComponent(command)}`,
      {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(body),
          Origin: host.origin,
          "X-Quorla-Token": host.token,
        },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => {
          try {
            const answer = JSON.parse(text);
            if (answer && typeof answer === "object" && "error" in answer) reject(new Error(String(answer.error)));
            else resolve(answer?.value ?? null);
          } catch {
            reject(new Error(`${command}: HTTP ${res.statusCode} ${text}`));
          }
        });
      },
    );
    req.on("error", reject);
    req.end(body);
  });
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

// A fresh browser context on the host's start page. With `onboarded` (the default) the page
// counts as a returning user's, so a seeded model takes it straight to the workspace.
// Resolves with {context, page, response, violations} (violations: CSP console messages).
export async function openPage(browser, host, { viewport = { width: 1120, height: 780 }, onboarded = true } = {}) {
  const context = await browser.newContext({ viewport });
  if (onboarded) await context.addInitScript(() => localStorage.setItem("onboarding_complete", "true"));
  const page = await context.newPage();
  const violations = [];
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  page.on("pageerror", (error) => console.error("page error:", error));
  const response = await page.goto(host.url);
  return { context, page, response, violations };
}

// As openPage, then waits for the workspace.
export async function openWorkspace(browser, host, options = {}) {
  const opened = await openPage(browser, host, options);
  await waitForWorkspace(opened.page);
  return opened;
}

export function waitForWorkspace(page) {
  return page.getByRole("navigation", { name: "Main navigation" }).waitFor();
}

export const headerTitle = (page) => page.locator(".workspace-header h1").textContent();
