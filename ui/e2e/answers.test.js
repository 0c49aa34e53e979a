// The answer to a button whose answer is a sentence, on a 1366 × 768 screen against the real
// core: on every screen that has such buttons, each click's sentence stands in view, just below
// the button that asked, drawn there and announced (a status or an alert).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startMockProvider } from "./mock_provider.js";
import { afterFrames, openWorkspace, shareBrowser, test } from "./support.js";

const FAKE_TOOL = join(import.meta.dirname, "..", "..", "tests", "fixtures", "assistant", "fake_tool");
const SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";
const VIEWPORT = { width: 1366, height: 768 };
// How far below its button an answer may start, in CSS pixels.
const NEAR = 80;

const shared = shareBrowser();

// A host with the scripted codex and claude tools on its PATH (so the Claude set-up offers its
// command), keys kept in memory and AI requests answered by the mock provider.
async function startAnswersHost(mock) {
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  const home = join(folder, "home");
  const bin = join(folder, "bin");
  const record = join(folder, "record");
  for (const dir of [home, join(home, "codex"), bin, record]) mkdirSync(dir, { recursive: true });
  for (const name of ["codex", "claude"]) symlinkSync(FAKE_TOOL, join(bin, name));
  const host = await shared.startHost({
    seedModel: true,
    folder,
    args: ["--memory-secrets", "--api-base-url", mock.baseUrl],
    env: { HOME: home, CODEX_HOME: join(home, "codex"), PATH: `${bin}:${SYSTEM_PATH}`, FAKE_RECORD: record, FAKE_SIGNED_OUT: "1" },
  });
  const settings = await host.invoke("get_settings");
  await host.invoke("update_settings", { settings: { ...settings, ai: { ...settings.ai, summary_method: "api_key", provider: "openai" } } });
  return host;
}

// Clicks `button` and checks where `answer` (a locator of the sentence `text`) comes: an
// element with the role status or alert, inside the viewport, not covered or clipped there,
// starting at most NEAR pixels below the button. Answers what was measured, for the failure.
async function clickAndFindAnswer(page, scope, button, text) {
  await button.scrollIntoViewIfNeeded();
  // The element itself: its label may change with the answer ("Setup saved").
  const element = await button.elementHandle();
  await element.click();
  const answer = scope.getByRole("status").or(scope.getByRole("alert")).filter({ hasText: text });
  await answer.waitFor();
  await afterFrames(page);
  const [shown, asked] = [await answer.boundingBox(), await element.boundingBox()];
  const drawn = await answer.evaluate((node) => {
    const r = node.getBoundingClientRect();
    return node.contains(document.elementFromPoint(r.left + Math.min(20, r.width / 2), r.top + r.height / 2));
  });
  const gap = Math.round(shown.y - (asked.y + asked.height));
  const inView = shown.y >= 0 && shown.y + shown.height <= VIEWPORT.height;
  return { inView, drawn, near: gap >= 0 && gap <= NEAR, gap };
}

// The desktop set-up panel's buttons that answer with a sentence, for Claude; the install only
// with `install` (once it is saved, its button only says so).
async function setupAnswers(page, setup, { install }) {
  const results = {};
  const cli = setup.getByRole("group", { name: "Claude command-line tool" });
  results["Copy command"] = await clickAndFindAnswer(
    page,
    setup,
    cli.getByRole("button", { name: "Copy command" }),
    "Command copied. Run it once in a terminal; the Claude command-line tool then starts Quorla in every project.",
  );
  await setup.getByText("Manual setup and details").click();
  results["Copy configuration"] = await clickAndFindAnswer(
    page,
    setup,
    setup.getByRole("button", { name: "Copy configuration" }),
    "Configuration copied. Add it in your desktop assistant’s settings, then restart that assistant.",
  );
  await setup.getByText("Troubleshoot the local bridge").click();
  results["Check local connection"] = await clickAndFindAnswer(
    page,
    setup,
    setup.getByRole("button", { name: "Check local connection" }),
    "Quorla’s local connection responds.",
  );
  if (!install) return results;
  results["Add Quorla to Claude Desktop"] = await clickAndFindAnswer(
    page,
    setup,
    setup.getByRole("button", { name: "Add Quorla to Claude Desktop" }),
    "Setup saved. Restart your desktop assistant, then enable Quorla and select meetings below.",
  );
  return results;
}

const expectAllNear = (results) => {
  for (const [name, result] of Object.entries(results))
    assert.deepEqual({ name, ...result, gap: undefined }, { name, inView: true, drawn: true, near: true, gap: undefined }, `${name}: ${JSON.stringify(result)}`);
};

test("every sentence a button answers stands in view just below it, announced, in Settings and on Connections", async () => {
  const mock = await startMockProvider();
  try {
    const host = await startAnswersHost(mock);
    const { context, page } = await openWorkspace(shared.browser, host, { viewport: VIEWPORT });

    // Settings: the API key's Save (before an assistant is chosen, which makes it the summary
    // method), then the set-up panel inside the AI section.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const section = page.getByRole("region", { name: "AI summary method" });
    await section.getByText("Advanced AI settings").click();
    const form = section.getByRole("region", { name: "AI Summary settings" });
    await page.locator("#ai-key").fill("sk-e2e-answers");
    const results = {
      "Save to your keyring": await clickAndFindAnswer(page, form, form.getByRole("button", { name: "Save to your keyring" }), "saved"),
    };
    expectAllNear(results);
    await section.getByText("Assistant chat connector").click();
    let setup = section.getByRole("region", { name: "Existing assistant setup" });
    await setup.getByRole("group", { name: "Choose desktop assistant" }).getByRole("button", { name: /^Claude/ }).click();
    await setup.getByRole("button", { name: "Add Quorla to Claude Desktop" }).waitFor();
    await page.waitForFunction(() => !document.querySelector(".desktop-setup .ui-button.primary")?.disabled);
    expectAllNear(await setupAnswers(page, setup, { install: true }));

    // Connections → Advanced · assistant chat access → Claude: every answering button.
    await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Connections" }).click();
    await page.getByText("Advanced · assistant chat access").click();
    setup = page.getByRole("region", { name: "Existing assistant setup" });
    await setup.getByRole("group", { name: "Choose desktop assistant" }).getByRole("button", { name: /^Claude/ }).click();
    await setup.getByRole("button", { name: "Setup saved" }).waitFor();
    expectAllNear(await setupAnswers(page, setup, { install: false }));

    // The ChatGPT Work card's second step: its two copies (nothing is sent before step 2).
    const card = page.locator(".work-follow-ups");
    await card.getByRole("button", { name: "Set up ChatGPT Work" }).click();
    await card.getByLabel("Relay address").fill("https://relay.example/");
    await card.getByLabel("Publishing password").fill("a".repeat(32));
    await card.getByRole("button", { name: "Continue" }).click();
    await card.getByRole("heading", { name: "Step 2 of 2 · Choose your Work chat" }).waitFor();
    const copies = {
      "Copy setup message": await clickAndFindAnswer(page, card, card.getByRole("button", { name: "Copy setup message" }), "Setup message copied."),
    };
    await card.getByText("Add the Quorla plugin manually").click();
    copies["Copy plugin address"] = await clickAndFindAnswer(
      page,
      card,
      card.getByRole("button", { name: "Copy plugin address" }),
      "Plugin address copied.",
    );
    expectAllNear(copies);

    await context.close();
  } finally {
    await mock.stop();
  }
});
