// The interface in Chromium against the real core, served by the test host on 127.0.0.1.
// usage: node --test e2e/   (QUORLA_TEST_HOST = path of quorla_test_host)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";

const HOST = process.env.QUORLA_TEST_HOST;
const CHROMIUM = process.env.QUORLA_CHROMIUM ?? "/usr/bin/chromium";

let folder;
let host;
let browser;
let startUrl;

function startHost() {
  return new Promise((resolve, reject) => {
    const child = spawn(HOST, [], {
      env: { ...process.env, VELMO_QUINT_DATA_DIR: join(folder, "data") },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/QUORLA_TEST_HOST_URL=(\S+)/);
      if (found) resolve({ child, url: found[1] });
    });
    child.on("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
  });
}

before(async () => {
  assert.ok(HOST, "QUORLA_TEST_HOST is not set");
  folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  ({ child: host, url: startUrl } = await startHost());
  // Playwright starts Chromium headless on a fresh profile folder of its own.
  browser = await chromium.launch({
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
});

after(async () => {
  await browser?.close();
  host?.kill("SIGTERM");
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// A fresh page past the onboarding stand-in, in the workspace.
async function openWorkspace(viewport = { width: 1120, height: 780 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const violations = [];
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  const response = await page.goto(startUrl);
  await enterWorkspace(page);
  return { context, page, response, violations };
}

// A fresh data folder has no speech model, so every start shows the onboarding first.
async function enterWorkspace(page) {
  const onboarding = page.getByRole("button", { name: "Continue" });
  const nav = page.getByRole("navigation", { name: "Main navigation" });
  await Promise.race([onboarding.waitFor(), nav.waitFor()]);
  if (await onboarding.isVisible()) await onboarding.click();
  await nav.waitFor();
}

const headerTitle = (page) => page.locator(".workspace-header h1").textContent();

test("the page starts under its policy and refuses an injected inline script", async () => {
  const { context, page, response, violations } = await openWorkspace();
  const policy = response.headers()["content-security-policy"];
  const scripts = policy.split("; ").find((directive) => directive.startsWith("script-src "));
  assert.ok(scripts?.startsWith("script-src 'self'"), policy);
  assert.ok(!scripts.includes("unsafe-inline"), policy);
  const ran = await page.evaluate(
    () =>
      new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", () => resolve(window.injectedRan === true), { once: true });
        const script = document.createElement("script");
        script.textContent = "window.injectedRan = true";
        document.body.append(script);
      }),
  );
  assert.equal(ran, false);
  assert.equal(await page.evaluate(() => window.injectedRan), undefined);
  assert.equal(violations.length, 1, violations.join("\n"));
  await context.close();
});

test("navigation and the back history", async () => {
  const { context, page } = await openWorkspace();
  const back = page.getByRole("button", { name: "Back" });
  assert.equal(await headerTitle(page), "Dashboard");
  assert.equal(await back.count(), 0);
  await page.getByRole("button", { name: "Outcomes" }).click();
  await page.getByRole("button", { name: "Connections" }).click();
  await page.getByRole("button", { name: "Connections" }).click();
  assert.equal(await headerTitle(page), "Connections");
  assert.equal(await page.getByRole("button", { name: "Connections" }).getAttribute("aria-current"), "page");
  await back.click();
  assert.equal(await headerTitle(page), "Outcomes");
  await back.click();
  assert.equal(await headerTitle(page), "Dashboard");
  await back.waitFor({ state: "detached" });
  await context.close();
});

test("the chosen theme persists across a reload", async () => {
  const { context, page } = await openWorkspace();
  const theme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  assert.equal(await page.evaluate(() => localStorage.getItem("velmo-quint.theme")), "system");
  await page.getByRole("button", { name: "Dark appearance" }).first().click();
  assert.equal(await theme(), "dark");
  assert.equal(await page.evaluate(() => localStorage.getItem("velmo-quint.theme")), "dark");
  await page.reload();
  assert.equal(await theme(), "dark");
  await enterWorkspace(page);
  assert.equal(await theme(), "dark");
  const pressed = page.locator(".sidebar-bottom .full-only").getByRole("button", { name: "Dark appearance" });
  assert.equal(await pressed.getAttribute("aria-pressed"), "true");
  const background = await page.evaluate(() => getComputedStyle(document.querySelector(".app-shell")).backgroundColor);
  assert.equal(background, "rgb(24, 24, 27)");
  await context.close();
});

for (const viewport of [
  { width: 840, height: 700 },
  { width: 600, height: 500 },
]) {
  test(`the layout holds at ${viewport.width}×${viewport.height}`, async () => {
    const { context, page } = await openWorkspace(viewport);
    const sidebar = await page.locator(".sidebar").boundingBox();
    assert.equal(sidebar.width, 68);
    assert.equal(await headerTitle(page), "Dashboard");
    assert.equal(await page.locator(".audio-source-status").isVisible(), false);
    assert.equal(await page.locator(".nav-label").first().isVisible(), false);
    const overflow = await page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      height: document.documentElement.scrollHeight,
    }));
    assert.ok(overflow.width <= viewport.width, `page is ${overflow.width} px wide`);
    assert.ok(overflow.height <= viewport.height, `page is ${overflow.height} px high`);
    const record = await page.getByRole("button", { name: "Record meeting" }).boundingBox();
    assert.ok(record.y + record.height <= viewport.height, "the record button is off screen");
    await context.close();
  });
}

test("above 840 px the sidebar shows its labels", async () => {
  const { context, page } = await openWorkspace({ width: 841, height: 700 });
  assert.equal((await page.locator(".sidebar").boundingBox()).width, 200);
  assert.equal(await page.locator(".nav-label").first().isVisible(), true);
  await context.close();
});
