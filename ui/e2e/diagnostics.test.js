// The diagnostics choice against the real core and a collector on 127.0.0.1: the prompt shows on
// the dashboard once a meeting is ready, sharing sends outcome reports of a recording, "No
// thanks" keeps it quiet across a reload, and the settings switch turns sharing on later.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before } from "node:test";
import { eventually, launchBrowser, openWorkspace, startHost, test, waitForRecordedSecond } from "./support.js";
import { minutesBefore, seedMeetings } from "./seed.js";

let browser;
let collector;
let collectorUrl;
const reports = [];
let posts = 0;

before(async () => {
  collector = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/v1/diagnostics") return res.writeHead(404).end();
      posts += 1;
      reports.push(...JSON.parse(body).reports);
      res.writeHead(204).end();
    });
  });
  await new Promise((resolve) => collector.listen(0, "127.0.0.1", resolve));
  collectorUrl = `http://127.0.0.1:${collector.address().port}/v1/diagnostics`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  collector?.close();
});

async function hostWithReadyMeeting(args = []) {
  const host = await startHost({ seedModel: true, args: ["--diagnostics-url", collectorUrl, ...args] });
  seedMeetings(host, [{ title: "Planning", started_at: minutesBefore(5) }]);
  return host;
}

const prompt = (page) => page.getByRole("region", { name: "Help improve Quorla" });
const nav = (page, name) => page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name, exact: true });

test("the prompt shows on the dashboard only; sharing, then a recording, sends reports of exactly five keys", async () => {
  const host = await hostWithReadyMeeting(["--scripted-audio"]);
  try {
    const { context, page, pageErrors } = await openWorkspace(browser, host);
    await prompt(page).waitFor();
    await prompt(page).getByText("Would you like to share crash and reliability reports?", { exact: true }).waitFor();
    // The card's whole border shows: its top edge lies below the header's, at its full height.
    const [card, header] = await Promise.all([prompt(page).boundingBox(), page.locator(".workspace-header").boundingBox()]);
    assert.ok(card.y >= header.y + header.height + 4, `card at ${card.y}, header ends at ${header.y + header.height}`);
    assert.equal(
      await prompt(page).evaluate((el) => el.scrollHeight <= el.clientHeight + 2),
      true,
      "the card is squeezed below its content",
    );
    await nav(page, "Meetings").click();
    await page.locator(".workspace-header h1", { hasText: "Meetings" }).waitFor();
    assert.equal(await prompt(page).count(), 0);
    await nav(page, "Dashboard").click();
    await prompt(page).getByRole("button", { name: "Share diagnostics" }).click();
    await prompt(page).waitFor({ state: "detached" });
    assert.deepEqual(await host.invoke("get_diagnostics_consent"), { available: true, asked: true, enabled: true });

    await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
    await page.getByRole("button", { name: "Stop recording" }).first().waitFor();
    await waitForRecordedSecond(host, (await host.invoke("get_recording_state")).sessionId);
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await eventually(
      "a transcription_saved report",
      () => reports.map((r) => r.event),
      (events) => events.includes("transcription_saved"),
    );
    for (const report of reports) assert.deepEqual(Object.keys(report).sort(), ["arch", "build", "event", "id", "os"]);
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test("No thanks hides the prompt across a reload and sends nothing; the settings switch turns sharing on", async () => {
  reports.length = 0;
  const before = posts;
  const host = await hostWithReadyMeeting();
  try {
    const { context, page, pageErrors } = await openWorkspace(browser, host);
    await prompt(page).getByRole("button", { name: "No thanks" }).click();
    await prompt(page).waitFor({ state: "detached" });
    await page.reload();
    await page.getByRole("navigation", { name: "Main navigation" }).waitFor();
    await page.getByText("Planning").first().waitFor();
    assert.equal(await prompt(page).count(), 0);
    assert.deepEqual(await host.invoke("get_diagnostics_consent"), { available: true, asked: true, enabled: false });
    assert.equal(posts, before);

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.locator("summary", { hasText: "Advanced settings" }).click();
    const share = page.getByRole("region", { name: "Diagnostics" }).getByRole("switch", { name: "Share diagnostics" });
    assert.equal(await share.isChecked(), false);
    await share.click();
    await page.waitForFunction(() => document.querySelector("[aria-label='Diagnostics'] input")?.checked === true);
    assert.deepEqual(await host.invoke("get_diagnostics_consent"), { available: true, asked: true, enabled: true });
    assert.equal(posts, before);
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
