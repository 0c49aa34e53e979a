// A pasted summary in the meeting detail against the real core: what the page keeps of hostile
// Markdown and HTML, where its links go, and where its transcript citations lead.
import assert from "node:assert/strict";
import { minutesBefore, seedMeetings } from "./seed.js";
import { afterFrames, eventually, openMeeting, openWorkspace, shareBrowser, test, testRoute } from "./support.js";

const shared = shareBrowser({ seedModel: true });

test("a pasted summary runs nothing, keeps the window where it is, and its citations lead into the transcript", async () => {
  const [meeting] = seedMeetings(shared.core, [
    {
      title: "Pasted summary meeting",
      started_at: minutesBefore(0),
      segments: [
        { start_ms: 5000, text: "We ship on Friday." },
        { start_ms: 9000, text: "Dana books the review." },
      ],
      versions: [{ created_at: minutesBefore(5), texts: ["An older take on the plan."] }],
    },
  ]);
  const [cited] = (await shared.core.invoke("get_transcript", { sessionId: meeting.id })).filter((s) => s.text === "We ship on Friday.");
  const older = meeting.versions[0].segments[0].id;

  // One row per case: the pasted line, and what must be true of the rendered summary.
  const cases = [
    ["img", '<img src=x onerror="window.__pwned = \'img\'">', "no image"],
    ["script", "<script>window.__pwned = 'script'</script>", "no script"],
    ["style element", "<style>.summary-markdown { display: none }</style>", "no style element"],
    ["style attribute", '<p id="styled" style="color: red">Styled words</p>', "no style attribute"],
    ["form", '<form action="https://example.org"><input name="q"><button>Go</button></form>', "no form"],
    ["javascript link", "[Run it](javascript:window.__pwned='link')", "does nothing"],
    ["mailto link", "[Mail Dana](mailto:dana@example.org)", "does nothing"],
    ["relative link", "[Relative notes](notes/today)", "parse error"],
    ["web link", "[Project page](https://example.org/plan?x=1)", "opens in the browser"],
    ["task line", "- [ ] Send the deck", "no checkbox"],
    ["citation beside a decoy", `Decided [0:05](#segment-${cited.id}) <a id="segment-${cited.id}">decoy</a>`, "row in the transcript"],
    ["citation into an earlier version", `Earlier [0:00](#segment-${older})`, "earlier-version panel"],
    ["citation to nothing", "Lost [9:99](#segment-00000000-0000-4000-8000-000000000000)", "missing sentence"],
  ];
  const pasted = ["### Summary", ...cases.map(([, line]) => `${line}\n`)].join("\n");

  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  const alerts = [];
  page.on("dialog", (dialog) => {
    alerts.push(dialog.message());
    dialog.dismiss();
  });
  await openMeeting(page, "Pasted summary meeting");
  await page.getByRole("button", { name: "Paste assistant summary" }).click();
  await page.getByText("Paste your assistant’s summary below.", { exact: false }).waitFor();
  await page.getByRole("textbox", { name: "Edit AI summary" }).fill(pasted);
  await page.getByRole("button", { name: "Save summary" }).click();
  const summary = page.locator(".summary-markdown");
  await summary.getByRole("heading", { name: "Summary" }).waitFor();
  await page.getByText(/^Saved from (ChatGPT|Claude) \(pasted\)\.$/).waitFor();
  const stored = await shared.core.invoke("get_summary", { sessionId: meeting.id });
  assert.equal(stored.content, pasted);

  const count = (selector) => summary.locator(selector).count();
  assert.equal(await count("img, script, style, form, input, button, video, audio, svg"), 0);
  assert.equal(await count("[style]"), 0);
  assert.equal(await summary.locator("#styled").textContent(), "Styled words");
  assert.equal(await page.locator(".summary-markdown").isVisible(), true);
  const task = summary.getByRole("listitem").filter({ hasText: "Send the deck" });
  assert.equal((await task.textContent()).trim(), "Send the deck");

  const pageUrl = page.url();
  const flag = () => page.evaluate(() => window.__pwned ?? null);
  const opened = async () => (await testRoute(shared.core, "state")).openedUrls;

  // Neither of these two does anything: shown below by the exact list of opened links and the
  // still unset flag after a later click that does open a link.
  await summary.getByRole("link", { name: "Mail Dana" }).click();
  await afterFrames(page);
  assert.equal(await page.getByRole("alert").count(), 0);
  // The sanitizer took the script address away; what is left is no address at all.
  await summary.getByText("Run it").click();

  // A relative link says plainly, beside the summary, that it cannot be opened; the next
  // click, a good link, takes the message away.
  await summary.getByRole("link", { name: "Relative notes" }).click();
  const linkError = page.locator(".summary-markdown + [role=alert]");
  await linkError.getByText("This link can’t be opened: it is not a full web address.", { exact: true }).waitFor();
  assert.equal(await page.getByText(/Invalid URL|TypeError/).count(), 0);

  await summary.getByRole("link", { name: "Project page" }).click();
  assert.deepEqual(await eventually("a link opened", opened, (urls) => urls.length > 0), ["https://example.org/plan?x=1"]);
  assert.equal(await flag(), null);
  await eventually("no alert", () => page.getByRole("alert").count(), (count) => count === 0);

  // With no browser set the opener fails: beside the summary, the link's address to open by hand.
  await testRoute(shared.core, "opener", { failure: "Operation not supported" });
  try {
    await summary.getByRole("link", { name: "Project page" }).click();
    await linkError
      .getByText("Could not open the link. Open https://example.org/plan?x=1 in your web browser.", { exact: true })
      .waitFor();
    assert.equal(await page.getByText("Operation not supported").count(), 0);
  } finally {
    await testRoute(shared.core, "opener", { failure: null });
  }
  await summary.getByRole("link", { name: "Project page" }).click();
  await eventually("no alert", () => page.getByRole("alert").count(), (count) => count === 0);

  // The citation opens the collapsed list and finds the transcript's own row, not the decoy
  // the summary carries.
  const region = page.getByRole("region", { name: "Transcript passages" });
  await page.getByRole("button", { name: /Transcript · 2 passages/ }).click();
  await region.waitFor({ state: "detached" });
  await summary.getByRole("link", { name: "0:05" }).click();
  await region.waitFor();
  await page.waitForFunction((id) => document.activeElement?.id === `segment-${id}`, cited.id);
  assert.equal(await page.evaluate(() => document.activeElement.closest("[aria-label='Transcript passages']") !== null), true);
  assert.equal(await region.locator(`.segment.highlighted`).textContent().then((t) => t.includes("We ship on Friday.")), true);

  await summary.getByRole("link", { name: "0:00" }).click();
  const panel = page.getByRole("region", { name: "Source from an earlier transcript version" });
  await panel.getByText("An older take on the plan.").waitFor();
  await panel.getByRole("button", { name: "Close" }).click();
  assert.equal(await panel.count(), 0);

  await summary.getByRole("link", { name: "9:99" }).click();
  await page.getByRole("alert").filter({ hasText: "This source passage is no longer available." }).waitFor();

  assert.equal(await flag(), null);
  assert.equal(page.url(), pageUrl);
  assert.deepEqual(alerts, []);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
