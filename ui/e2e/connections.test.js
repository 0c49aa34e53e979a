// The Connections screen against the real core: the scripted codex and claude tools answering
// as signed out, the desktop set-up writing a real Codex configuration in the test's own home,
// the local check through a real bridge, and what the assistant may read.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, HOST, openWorkspace, shareBrowser, test, testRoute, waitForHeader } from "./support.js";

const FAKE_TOOL = join(import.meta.dirname, "..", "..", "tests", "fixtures", "assistant", "fake_tool");
const SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";

const shared = shareBrowser();

// A host whose HOME and CODEX_HOME lie in its test folder; with `tools` the scripted codex and
// claude are on its PATH, signed out.
async function startConnectionsHost({ tools }) {
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  const home = join(folder, "home");
  const codexHome = join(home, "codex");
  const bin = join(folder, "bin");
  const record = join(folder, "record");
  for (const dir of [home, codexHome, bin, record]) mkdirSync(dir, { recursive: true });
  if (tools) for (const name of ["codex", "claude"]) symlinkSync(FAKE_TOOL, join(bin, name));
  const host = await shared.startHost({
    seedModel: true,
    folder,
    env: { HOME: home, CODEX_HOME: codexHome, PATH: `${bin}:${SYSTEM_PATH}`, FAKE_RECORD: record, FAKE_SIGNED_OUT: "1" },
  });
  return { host, home, codexHome, configPath: join(codexHome, "config.toml") };
}

// The workspace on the Connections screen; fails the test on page errors and on any dialog.
async function openConnections(host) {
  const opened = await openWorkspace(shared.browser, host);
  opened.page.on("dialog", (dialog) => {
    opened.pageErrors.push(`unexpected dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  await opened.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Connections" }).click();
  await opened.page.getByRole("heading", { name: "AI assistant" }).waitFor();
  return opened;
}

const accountChoice = (page, name) =>
  page.getByRole("group", { name: "Choose AI assistant" }).getByRole("button", { name: new RegExp(`^${name}`) });

// python3's own TOML reader on the written file.
const readToml = (path) =>
  JSON.parse(execFileSync("/usr/bin/python3", ["-c", "import json,sys,tomllib;print(json.dumps(tomllib.load(open(sys.argv[1],'rb'))))", path], { encoding: "utf8" }));

test("signed-out tools read Not connected and offer to connect; without them the card offers the download", async () => {
  const { host } = await startConnectionsHost({ tools: true });
  const { context, page, pageErrors } = await openConnections(host);
  await page.getByRole("button", { name: "Connect ChatGPT" }).waitFor();
  assert.match(await accountChoice(page, "ChatGPT").textContent(), /Not connected/);
  assert.match(await accountChoice(page, "Claude").textContent(), /Not connected/);
  assert.equal(await accountChoice(page, "ChatGPT").getAttribute("aria-pressed"), "true");
  await page.getByText("Sign in once to start summarizing.").waitFor();

  await accountChoice(page, "Claude").click();
  await page.getByRole("button", { name: "Connect Claude" }).waitFor();
  assert.equal(await accountChoice(page, "Claude").getAttribute("aria-pressed"), "true");
  const settings = await host.invoke("get_settings");
  assert.deepEqual([settings.ai.assistant_client, settings.ai.summary_method, settings.automatic_summaries], ["claude", "assistant", false]);
  assert.deepEqual(pageErrors, []);
  await context.close();

  const bare = (await startConnectionsHost({ tools: false })).host;
  const second = await openConnections(bare);
  await second.page.getByRole("button", { name: "Get ChatGPT" }).waitFor();
  await second.page.getByRole("button", { name: "Check again" }).waitFor();
  await second.page.getByText("Install the Codex command-line tool to connect your account.").waitFor();
  await second.page.getByRole("button", { name: "Get ChatGPT" }).click();
  const opened = await eventually(
    "the download page opened",
    async () => (await testRoute(bare, "state")).openedUrls,
    (urls) => urls.length > 0,
  );
  assert.equal(opened.length, 1);
  assert.match(JSON.stringify(opened[0]), /https:\/\//);

  // With no browser set the opener fails: the sentence beside the button names the page and its
  // address, never the system's message, and the button stays.
  await testRoute(bare, "opener", { failure: "Operation not supported" });
  await second.page.getByRole("button", { name: "Get ChatGPT" }).click();
  await second.page
    .locator(".account-block [role=alert]")
    .getByText(
      "Could not open the page for the Codex command-line tool. Open https://developers.openai.com/codex/cli in your web browser.",
      { exact: true },
    )
    .waitFor();
  await second.page.getByRole("button", { name: "Get ChatGPT" }).waitFor();
  assert.equal(await second.page.getByText("Operation not supported").count(), 0);
  assert.deepEqual(second.pageErrors, []);
  await second.context.close();
});

test("desktop set-up writes the Codex table, refuses a stale plan, checks the real bridge and follows sharing", async () => {
  const { host, configPath } = await startConnectionsHost({ tools: true });
  const [meeting] = seedMeetings(host, [{ title: "Roadmap sync", started_at: minutesBefore(0) }]);
  writeFileSync(configPath, 'model = "o4"\n\n[profiles.work]\nmodel = "o3" # kept\n');
  const { context, page, pageErrors } = await openConnections(host);
  await page.getByText("Advanced · assistant chat access").click();
  const setup = page.getByRole("region", { name: "Existing assistant setup" });
  const status = setup.locator(".setup-status");
  await status.getByText("Setup needed").waitFor();
  const add = setup.getByRole("button", { name: "Add Quorla to Codex" });
  await add.waitFor();
  // The set-up edits the Codex configuration: no desktop application of another platform is named.
  assert.deepEqual(await page.getByText(/ChatGPT desktop/i).allTextContents(), []);
  await page.waitForFunction(() => !document.querySelector(".desktop-setup .ui-button.primary")?.disabled);

  // The file changes after the plan was read: the install refuses and leaves it as it is.
  const edited = 'model = "o4"\n\n[profiles.work]\nmodel = "o3" # kept\n\n[profiles.home]\nmodel = "o4-mini"\n';
  writeFileSync(configPath, edited);
  await add.click();
  await setup
    .getByRole("alert")
    .getByText("The assistant configuration changed. Refresh setup before saving; no changes were made.", { exact: true })
    .waitFor();
  assert.equal(readFileSync(configPath, "utf8"), edited);

  await setup.getByRole("button", { name: "Refresh setup" }).click();
  await page.waitForFunction(() => !document.querySelector(".desktop-setup .ui-button.primary")?.disabled);
  await add.click();
  await setup.getByText("Setup saved. Restart your desktop assistant, then enable Quorla and select meetings below.").waitFor();
  await setup.getByRole("button", { name: "Setup saved" }).waitFor();
  const written = readToml(configPath);
  assert.equal(written.mcp_servers.quorla.command, realpathSync(HOST));
  assert.deepEqual(written.mcp_servers.quorla.args, ["--mcp", "--data-dir", host.dataDir]);
  assert.deepEqual(written.profiles, { work: { model: "o3" }, home: { model: "o4-mini" } });
  assert.equal(written.model, "o4");

  await setup.getByText("Troubleshoot the local bridge").click();
  await setup.getByRole("button", { name: "Check local connection" }).click();
  await setup
    .getByText("Quorla’s local connection responds. To verify the assistant, use the test prompt after restarting it. Setup is saved.", { exact: false })
    .waitFor();
  assert.equal(await setup.getByRole("alert").count(), 0);

  // Access on, then one meeting shared: the status follows each change.
  await status.getByText("Meeting access is off").waitFor();
  await setup.getByRole("switch", { name: /Allow assistant access/ }).check();
  await status.getByText("Choose a meeting").waitFor();
  // The check box is big enough to hit and leads its row, whose name also toggles it.
  const box = setup.getByRole("checkbox", { name: "Share Roadmap sync with assistants" });
  const [boxAt, rowAt] = await Promise.all([box.boundingBox(), setup.locator(".share-row").first().boundingBox()]);
  assert.ok(boxAt.width >= 16 && boxAt.height >= 16, `check box of ${boxAt.width} × ${boxAt.height}`);
  assert.ok(boxAt.x - rowAt.x < 8, "the check box is not at the start of its row");
  await setup.locator(".share-row").getByText("Roadmap sync").click();
  await status.getByText("Ready to test").waitFor();
  assert.equal(await box.isChecked(), true);
  await setup.getByText("1 selected").waitFor();
  const stored = await host.invoke("get_assistant_settings");
  assert.equal(stored.preferences.enabled, true);
  assert.deepEqual(stored.shared_ids, [meeting.id]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("the AI section of Settings hosts both panels with its own choice; step 2 leads to Connections", async () => {
  const { host } = await startConnectionsHost({ tools: true });
  const settings = await host.invoke("get_settings");
  await host.invoke("update_settings", { settings: { ...settings, ai: { ...settings.ai, summary_method: "api_key" } } });
  const { context, page, pageErrors } = await openWorkspace(shared.browser, host);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const section = page.getByRole("region", { name: "AI summary method" });
  await section.getByRole("button", { name: "Connect ChatGPT" }).waitFor();
  await accountChoice(section, "Claude").click();
  await section.getByRole("button", { name: "Connect Claude" }).waitFor();
  const stored = await eventually("Claude saved", () => host.invoke("get_settings"), (s) => s.ai.assistant_client === "claude");
  assert.deepEqual([stored.ai.summary_method, stored.ai.assistant_client], ["assistant", "claude"]);

  await section.getByText("Advanced AI settings").click();
  await section.getByText("Assistant chat connector").click();
  const setup = section.getByRole("region", { name: "Existing assistant setup" });
  await setup.getByRole("button", { name: "Add Quorla to Claude Desktop" }).waitFor();
  await setup
    .getByText("Assistant access is off. Enable it in Connections and select the meetings to share. Shared meeting text may be sent to your assistant’s provider when requested.")
    .waitFor();
  await setup.getByRole("button", { name: "Manage meeting access" }).click();
  await page.getByRole("heading", { name: "AI assistant" }).waitFor();
  await waitForHeader(page, "Connections");
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("with the Claude command-line tool installed, the Claude set-up shows the one command that registers Quorla with it", async () => {
  for (const tools of [true, false]) {
    const { host } = await startConnectionsHost({ tools });
    const settings = await host.invoke("get_settings");
    await host.invoke("update_settings", { settings: { ...settings, ai: { ...settings.ai, summary_method: "api_key" } } });
    const { context, page, pageErrors } = await openWorkspace(shared.browser, host);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const section = page.getByRole("region", { name: "AI summary method" });
    await accountChoice(section, "Claude").click();
    await section.getByText("Advanced AI settings").click();
    await section.getByText("Assistant chat connector").click();
    const setup = section.getByRole("region", { name: "Existing assistant setup" });
    await setup.getByRole("button", { name: "Add Quorla to Claude Desktop" }).waitFor();
    const cli = setup.getByRole("group", { name: "Claude command-line tool" });
    if (!tools) {
      assert.equal(await cli.count(), 0, "a command for a tool that is not installed");
    } else {
      const command = (await cli.locator("pre").textContent()).trim();
      const plan = await host.invoke("get_assistant_setup", { client: "claude" });
      const entry = JSON.stringify({ command: JSON.parse(plan.configuration).mcpServers.quorla.command, args: ["--mcp", "--data-dir", host.dataDir] });
      assert.equal(
        command,
        `claude mcp remove --scope user quorla 2>/dev/null; claude mcp add-json --scope user quorla '${entry}'`,
      );
      await cli.getByRole("button", { name: "Copy command" }).click();
      await setup
        .getByText("Command copied. Run it once in a terminal; the Claude command-line tool then starts Quorla in every project.")
        .waitFor();
      assert.equal((await testRoute(host, "state")).clipboard, command);
    }
    assert.deepEqual(pageErrors, []);
    await context.close();
  }
});
