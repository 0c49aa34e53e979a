// The "App updates" block against the real core, whose update check asks a release server on
// 127.0.0.1 that this test runs.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before } from "node:test";
import { eventually, launchBrowser, openWorkspace, startHost, test, testRoute } from "./support.js";

let browser;
let core;
let server;
let origin;
let manifest = "";
let requests = 0;

before(async () => {
  server = createServer((req, res) => {
    requests += 1;
    if (req.url !== "/v1/updates/latest.json") return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": "application/json" }).end(manifest);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
  core = await startHost({ seedModel: true, args: ["--update-url", `${origin}/v1/updates/latest.json`] });
});

after(async () => {
  await browser?.close();
  await core?.stop();
  server?.close();
});

test("a newer release, the download page, up to date, an invalid manifest and a double press", async () => {
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const panel = page.locator(".updates-panel");
  await panel.getByText("Version 0.1.3").waitFor();
  const check = panel.getByRole("button", { name: "Check for Updates" });
  const status = panel.getByRole("status");

  const download = `${origin}/downloads/quorla-0.2.0.tar.gz`;
  manifest = JSON.stringify({ version: "0.2.0", download_url: download });
  await check.click();
  await status.locator("strong").getByText("Quorla 0.2.0 is available.", { exact: true }).waitFor();
  await panel.getByRole("button", { name: "Open download page" }).click();
  const { openedUrls } = await eventually("the download page opened", () => testRoute(core, "state"), (s) => s.openedUrls.length > 0);
  assert.deepEqual(openedUrls, [download]);

  manifest = JSON.stringify({ version: "0.1.3", download_url: download });
  await check.click();
  await status.getByText("Quorla is up to date.", { exact: true }).waitFor();
  assert.equal(await panel.getByRole("button", { name: "Open download page" }).count(), 0);

  manifest = "{not json";
  await check.click();
  await panel.getByRole("alert").getByText("The update service returned invalid release information.", { exact: true }).waitFor();
  assert.equal(await status.textContent(), "");

  // Two presses before the first answer: one request.
  manifest = JSON.stringify({ version: "0.1.3", download_url: download });
  const before = requests;
  await page.evaluate(() => {
    const button = [...document.querySelectorAll(".updates-panel button")].find((b) => b.textContent === "Check for Updates");
    button.click();
    button.click();
  });
  await status.getByText("Quorla is up to date.", { exact: true }).waitFor();
  assert.equal(requests - before, 1);

  // A release named by 16 KB of text: the line stays inside the panel, cut short.
  manifest = JSON.stringify({ version: `99.0.0+${"x".repeat(16000)}`, download_url: download });
  await check.click();
  await status.locator("strong").getByText(`Quorla 99.0.0+${"x".repeat(33)}… is available.`, { exact: true }).waitFor();
  const widths = await panel.evaluate((p) => ({ panel: p.getBoundingClientRect().width, line: p.querySelector("[role=status]").scrollWidth }));
  assert.ok(widths.line <= widths.panel, `a line of ${widths.line} px in a panel of ${widths.panel} px`);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
