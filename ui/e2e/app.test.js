// The interface in Chromium against the real core, served by the test host on 127.0.0.1.
// usage: node --test e2e/   (QUORLA_TEST_HOST = path of quorla_test_host)
import assert from "node:assert/strict";
import { headerTitle, openWorkspace as openOn, shareBrowser, test, waitForHeader, waitForWorkspace } from "./support.js";

const shared = shareBrowser({ seedModel: true });

// A fresh page of a returning user with the model installed: straight in the workspace.
const openWorkspace = (viewport) => openOn(shared.browser, shared.core, viewport ? { viewport } : {});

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
  await waitForHeader(page, "Connections");
  assert.equal(await page.getByRole("button", { name: "Connections" }).getAttribute("aria-current"), "page");
  await back.click();
  await waitForHeader(page, "Outcomes");
  await back.click();
  await waitForHeader(page, "Dashboard");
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
  await waitForWorkspace(page);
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
    const record = await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).boundingBox();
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
