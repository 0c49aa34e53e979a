// The API summary route end to end: a custom endpoint set up through the AI settings form,
// answered by the mock provider on 127.0.0.1, then reviewed and sent from the meeting detail.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { startMockProvider } from "./mock_provider.js";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, launchBrowser, openWorkspace, scaled, startHost, test } from "./support.js";

let browser;
let mock;
let core;

before(async () => {
  browser = await launchBrowser();
  mock = await startMockProvider();
  // No assistant tool on PATH: the detail takes the API route.
  core = await startHost({ seedModel: true, args: ["--memory-secrets"], env: { PATH: "/usr/sbin:/usr/bin:/sbin:/bin", HOME: "/nonexistent" } });
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await mock?.stop();
});

// A transcript long enough to need three requests of at most 64,000 bytes each.
function longTranscript() {
  const words = "the team walked through the launch plan budget owners and the open risks for the quarter ";
  return Array.from({ length: 260 }, (_, i) => ({
    start_ms: i * 5000,
    text: `Passage ${i}: ${words.repeat(5).trim()}.`,
  }));
}

const summaryRequests = async () => (await mock.requests()).filter((r) => r.method === "POST" && r.target.endsWith("/chat/completions"));

test("set up a custom endpoint, review the upload, raise the limit and send three requests", async () => {
  const [meeting] = seedMeetings(core, [{ title: "Quarter planning", started_at: minutesBefore(30), segments: longTranscript() }]);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", { settings: { ...settings, ai: { ...settings.ai, summary_method: "api_key" } } });
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  const dialogs = [];
  page.on("dialog", (dialog) => dialogs.push(dialog.message()));

  // The AI settings form: a custom endpoint on the mock, its catalogue, a model.
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const section = page.getByRole("region", { name: "AI summary method" });
  await section.getByText("Advanced AI settings").click();
  await page.locator("#ai-provider").selectOption("custom");
  await page.locator("#ai-base-url").fill(mock.baseUrl);
  await section.getByRole("button", { name: "Save custom connection" }).click();
  await page.locator("#summary-model option", { hasText: "mock-model-a" }).waitFor({ state: "attached" });
  await page.locator("#summary-model").selectOption("mock-model-a");
  await eventually("mock-model-a saved", () => core.invoke("get_settings"), (s) => s.ai.custom_model === "mock-model-a");

  // The detail: the review of a three-part plan at the meeting's limit of one request.
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" }).click();
  await page.getByText("Quarter planning").first().click();
  const summarize = page.getByRole("button", { name: "Summarize via API" });
  await summarize.waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Summarize via API" && !b.disabled));
  await summarize.click();
  const review = page.getByRole("region", { name: "Review AI upload" });
  await review.getByText("Review before sending to Custom endpoint").waitFor();
  await review.getByText(`Destination: ${mock.baseUrl}`).waitFor();
  await review
    .getByRole("alert")
    .filter({ hasText: "This meeting needs 3 requests, above its limit of 1. Increase the meeting’s request limit above to summarize the entire transcript. No request will be sent at this limit." })
    .waitFor();
  assert.equal(await review.getByRole("button", { name: "Send 3 requests to Custom endpoint" }).isDisabled(), true);

  // Raising the limit closes the review; a new one can be sent.
  await page.getByText("Advanced", { exact: true }).click();
  await page.getByText("AI summary settings").click();
  await page.getByRole("button", { name: "Allow up to 4 summary requests" }).click();
  await review.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Allow up to 4 summary requests", pressed: true }).waitFor();
  assert.deepEqual(await summaryRequests(), []);

  // A control change closes an open review.
  await summarize.click();
  await review.waitFor();
  await page.getByRole("button", { name: "Allow up to 8 summary requests" }).click();
  await review.waitFor({ state: "detached" });

  await summarize.click();
  const send = review.getByRole("button", { name: "Send 3 requests to Custom endpoint" });
  await send.waitFor();
  assert.equal(await send.isDisabled(), false);
  await send.click();
  await page.getByText("Generated with ").first().waitFor({ timeout: scaled(60_000) });
  const generated = await page.getByText(/^Generated with .+\.$/).first().textContent();
  assert.match(generated, /mock-model-a/);
  assert.equal((await summaryRequests()).length, 3);

  // Local only blocks the API button.
  await page.getByText("Local only · block AI summaries").click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll("button")].some((b) => /Summarize (again )?via API/.test(b.textContent.trim()) && b.disabled),
  );
  assert.equal((await core.invoke("get_meeting_cloud_controls", { sessionId: meeting.id })).mode, "local_only");
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(dialogs, []);
  await context.close();
});
