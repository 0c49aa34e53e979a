// The one-click assistant summary in the meeting detail against the real core, with the
// scripted stand-in of the assistant tools installed as `codex` on the host's PATH: a signed-out
// tool, a sign-in cancelled half-way, a sign-in that completes into a saved summary, and a
// machine without any tool.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { minutesBefore, seedMeetings } from "./seed.js";
import { launchBrowser, openMeeting, openWorkspace, startHost, test, testRoute } from "./support.js";

const FAKE_TOOL = join(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/assistant/fake_tool");
const SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A host whose PATH holds `codex` (the scripted tool behind a wrapper that hangs the sign-in
// while the file `hang-login` exists) or no assistant tool at all.
async function hostWithTools({ codex }) {
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  const record = join(folder, "record");
  const home = join(folder, "home");
  const bin = join(folder, "bin");
  for (const dir of [record, home, bin, join(folder, "tool")]) mkdirSync(dir, { recursive: true });
  if (codex) {
    copyFileSync(FAKE_TOOL, join(folder, "tool", "codex"));
    chmodSync(join(folder, "tool", "codex"), 0o755);
    writeFileSync(
      join(bin, "codex"),
      `#!/bin/sh\nif [ "$1" = login ] && [ $# -eq 1 ] && [ -e "${record}/hang-login" ]; then exec sleep 600; fi\nexec "${folder}/tool/codex" "$@"\n`,
      { mode: 0o755 },
    );
    writeFileSync(join(record, "signed-out"), "");
  }
  const host = await startHost({
    folder,
    seedModel: true,
    env: { PATH: codex ? `${bin}:${SYSTEM_PATH}` : SYSTEM_PATH, HOME: home, FAKE_RECORD: record, CODEX_HOME: join(home, ".codex") },
  });
  return { host, record };
}

async function openSeededMeeting(host, title) {
  seedMeetings(host, [{ title, started_at: minutesBefore(0), segments: [{ start_ms: 0, text: "We ship on Friday." }] }]);
  const opened = await openWorkspace(browser, host);
  const { page } = opened;
  await openMeeting(page, title);
  return opened;
}

test("a signed-out codex: sign-in cancelled, then signed in and summarized", async () => {
  const { host, record } = await hostWithTools({ codex: true });
  try {
    writeFileSync(join(record, "hang-login"), "");
    const { context, page, pageErrors } = await openSeededMeeting(host, "Assistant meeting");
    const area = page.getByRole("group", { name: "Summarize with your assistant" });
    const start = area.getByRole("button", { name: "Sign in and summarize with ChatGPT" });
    await start.waitFor();
    await area.getByText("This sends the meeting’s transcript and any notes you’ve chosen to include to ChatGPT after you sign in.").waitFor();
    assert.equal(await start.isDisabled(), false);

    await start.click();
    await area.getByRole("button", { name: "Signing in…" }).waitFor();
    await area.getByText("Complete the one-time sign-in in your browser. Summarizing will continue here.").waitFor();
    await area.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alert").filter({ hasText: "Sign-in was not completed. Try Connect again when ready." }).waitFor();
    await start.waitFor();

    rmSync(join(record, "hang-login"));
    await start.click();
    await area.getByText("Summary and actions saved.").waitFor();
    await page.locator(".summary-markdown").getByText("All agreed.").waitFor();
    await page.getByText("Generated with ChatGPT account (Codex).").waitFor();
    await area.getByRole("button", { name: "Summarize again with ChatGPT" }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test("without an assistant tool the detail says how to get one and can check again", async () => {
  const { host } = await hostWithTools({ codex: false });
  try {
    const { context, page, pageErrors } = await openSeededMeeting(host, "No tool meeting");
    const area = page.getByRole("group", { name: "Summarize with your assistant" });
    await area
      .getByText("For optional AI summaries, install the Codex command-line tool, then select Check again. Your transcript is ready to use on its own.")
      .waitFor();
    await area.getByRole("button", { name: "Get the Codex command-line tool" }).waitFor();
    await area.getByRole("button", { name: "Check again" }).click();
    await area.getByRole("button", { name: "Check again" }).waitFor();
    assert.equal(await area.getByRole("button", { name: /summarize/i }).count(), 0);

    // With no browser set the opener fails: the button and its explanation stay, and the
    // sentence beside them says where to go by hand.
    await testRoute(host, "opener", { failure: "Operation not supported" });
    await area.getByRole("button", { name: "Get the Codex command-line tool" }).click();
    await area
      .getByRole("alert")
      .getByText(
        "Could not open the page for the Codex command-line tool. Open https://developers.openai.com/codex/cli in your web browser.",
        { exact: true },
      )
      .waitFor();
    await area.getByRole("button", { name: "Get the Codex command-line tool" }).waitFor();
    await area.getByText(/^For optional AI summaries, install the Codex command-line tool/).waitFor();
    assert.equal(await page.getByText("Operation not supported").count(), 0);
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
