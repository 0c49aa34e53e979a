import { afterEach, expect, test } from "vitest";
import { AccountModel, ConnectionsModel, SetupModel, filterMeetings, setupStatus, sharingLine } from "../src/lib/connections.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const later = () => {
  let settle;
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return [promise, settle];
};

test("the set-up status follows configuration, access, sharing and the last request", () => {
  const cases = [
    [[false, true, 3, "x"], "Setup needed", "Add Quorla to your desktop assistant to get started."],
    [[true, false, 3, ""], "Meeting access is off", "Setup is saved. Enable access and choose a meeting below."],
    [[true, true, 0, ""], "Choose a meeting", "Access is enabled, but your assistant has no meetings to read."],
    [[true, true, 1, ""], "Ready to test", "Setup and sharing are ready. Send the test prompt in your assistant to confirm it can read Quorla."],
  ];
  for (const [args, label, detail] of cases) expect(setupStatus(...args)).toEqual({ label, detail });
  const seen = setupStatus(true, true, 2, "2026-03-01T09:00:00+00:00");
  expect(seen.label).toBe("Request received");
  expect(seen.detail).toMatch(/^An assistant last read Quorla on .*2026.*\. Send the test prompt to check the current connection\.$/);

  expect(sharingLine(true, 1)).toBe("1 meeting is shared. New meetings stay private. Shared meeting text may be sent to your assistant’s provider when requested.");
  expect(sharingLine(true, 0)).toBe("0 meetings are shared. New meetings stay private. Shared meeting text may be sent to your assistant’s provider when requested.");
  expect(sharingLine(false, 4)).toBe(
    "Assistant access is off. Enable it in Connections and select the meetings to share. Shared meeting text may be sent to your assistant’s provider when requested.",
  );
});

test("the meeting search matches titles without regard to case", () => {
  const meetings = [{ id: "1", title: "Budget Review", status: "planning" }, { id: "2", title: "Standup", status: "budget" }];
  expect(filterMeetings(meetings, "bUDGET").map((m) => m.id)).toEqual(["1"]);
  expect(filterMeetings(meetings, "")).toHaveLength(2);
});

const stored = { enabled: false, allow_drafts: false, revision: 4 };
const screenCore = (overrides = {}) =>
  scriptedCore({
    get_assistant_settings: { preferences: stored, shared_ids: ["a"], audit: [], claude_config: "", desktop_config: "" },
    get_sessions: [{ id: "a", title: "A" }, { id: "b", title: "B" }],
    get_settings: { model: "Base", automatic_summaries: true, ai: { summary_method: "api_key", assistant_client: "", provider: "openai" } },
    ...overrides,
  });

test("a failing save snaps back: preferences and sharing keep the stored values and show the error", async () => {
  const core = screenCore({
    save_assistant_settings: () => Promise.reject("Connection settings changed. Reload before saving."),
    set_meeting_shared: () => Promise.reject("database is locked"),
  });
  const screen = new ConnectionsModel();
  await screen.load();
  expect([screen.client, screen.assistantPreferred, screen.loaded, screen.refreshToken]).toEqual(["chatgpt", false, true, 1]);

  expect(await screen.savePreference("enabled", true)).toBe(false);
  expect(screen.preferences).toEqual(stored);
  expect(screen.error).toBe("Connection settings changed. Reload before saving.");
  expect(core.calls.at(-1)).toEqual(["save_assistant_settings", { preferences: { ...stored, enabled: true } }]);

  expect(await screen.setShared("b", true)).toBe(false);
  expect(await screen.setShared("a", false)).toBe(true);
  expect(screen.sharedIds).toEqual(["a"]);
  expect(screen.error).toBe("database is locked");
  expect([screen.busy, screen.refreshToken]).toEqual([false, 1]);
});

test("successful changes store the answer, unshare every copy and make the set-up reload", async () => {
  scriptedCore({
    get_assistant_settings: { preferences: stored, shared_ids: ["a", "b", "a"], audit: [] },
    get_sessions: [],
    get_settings: { ai: { summary_method: "assistant", assistant_client: "claude" } },
    save_assistant_settings: ({ preferences }) => ({ ...preferences, revision: preferences.revision + 1 }),
    set_meeting_shared: null,
  });
  const screen = new ConnectionsModel();
  await screen.load();
  expect([screen.client, screen.assistantPreferred]).toEqual(["claude", true]);
  expect(await screen.savePreference("allow_drafts", true)).toBe(true);
  expect(screen.preferences).toEqual({ enabled: false, allow_drafts: true, revision: 5 });
  expect(await screen.setShared("a", false)).toBe(false);
  expect(screen.sharedIds).toEqual(["b"]);
  expect(screen.refreshToken).toBe(3);
});

test("choosing an assistant rewrites three fields of a fresh settings record, once at a time", async () => {
  const [answer, settle] = later();
  const core = screenCore({ update_settings: () => answer });
  const screen = new ConnectionsModel();
  const first = screen.choose("claude");
  await Promise.resolve();
  await screen.choose("chatgpt");
  settle.resolve(null);
  await first;
  const updates = core.calls.filter(([c]) => c === "update_settings");
  expect(updates).toEqual([
    ["update_settings", { settings: { model: "Base", automatic_summaries: false, ai: { summary_method: "assistant", assistant_client: "claude", provider: "openai" } } }],
  ]);
  expect([screen.client, screen.assistantPreferred, screen.busy]).toEqual(["claude", true, false]);
});

test("only the newest screen load is applied", async () => {
  const [slow, settle] = later();
  let calls = 0;
  screenCore({ get_sessions: () => (++calls === 1 ? slow : [{ id: "new", title: "New" }]) });
  const screen = new ConnectionsModel();
  const first = screen.load();
  await screen.load();
  settle.resolve([{ id: "old", title: "Old" }]);
  await first;
  expect(screen.meetings.map((m) => m.id)).toEqual(["new"]);
  expect(screen.refreshToken).toBe(1);
});

test("the set-up load: plan errors first, allowed requests only, stale loads dropped", async () => {
  const [slowPlan, settle] = later();
  let planCalls = 0;
  scriptedCore({
    get_assistant_setup: ({ client }) => (client === "claude" && ++planCalls === 1 ? slowPlan : Promise.reject(`no plan for ${client}`)),
    get_assistant_settings: () => Promise.reject("settings failed"),
  });
  const setup = new SetupModel();
  const stale = setup.load("claude");
  await setup.load("chatgpt");
  expect(setup.error).toBe("no plan for chatgpt");
  settle.resolve({ client: "claude", configured: true });
  await stale;
  expect(setup.plan).toBe(null);

  scriptedCore({
    get_assistant_setup: Promise.reject("unreadable"),
    get_assistant_settings: {
      preferences: { enabled: true },
      shared_ids: ["a"],
      audit: [{ created_at: "late", result: "denied or invalid" }, { created_at: "2026-03-01T09:00:00+00:00", result: "allowed" }],
      claude_config: "{claude}",
      desktop_config: "[desktop]",
    },
  });
  await setup.load("claude");
  expect([setup.lastRequest, setup.configuration, setup.canInstall("claude")]).toEqual(["2026-03-01T09:00:00+00:00", "{claude}", false]);
});

test("install quotes the plan's revision and shows the refusal; an unhealthy check shows its message twice", async () => {
  const plan = { client: "chatgpt", configured: false, replacing: false, revision: "rev-1", configuration: "x" };
  const core = scriptedCore({
    get_assistant_setup: plan,
    get_assistant_settings: { preferences: { enabled: false }, shared_ids: [], audit: [] },
    install_assistant_setup: () => Promise.reject("The assistant configuration changed. Refresh setup before saving; no changes were made."),
    check_assistant_connection: { message: "The local bridge did not return the expected tools. Refresh setup and retry.", healthy: false, tool_count: 1 },
  });
  const setup = new SetupModel();
  await setup.load("chatgpt");
  expect(setup.canInstall("claude")).toBe(false);
  await setup.install("chatgpt");
  expect(core.calls.find(([c]) => c === "install_assistant_setup")).toEqual(["install_assistant_setup", { client: "chatgpt", revision: "rev-1" }]);
  expect([setup.error, setup.success]).toEqual(["The assistant configuration changed. Refresh setup before saving; no changes were made.", ""]);
  await setup.check();
  expect(setup.checkMessage).toBe("The local bridge did not return the expected tools. Refresh setup and retry.");
  expect(setup.error).toBe(setup.checkMessage);
});

test("a cancelled sign-in shows its failure without reloading; a late list after unmounting is dropped", async () => {
  const [login, settle] = later();
  const core = scriptedCore({
    get_assistant_runtimes: [
      { client: "chatgpt", installed: true, ready: false, message: "Sign in once to start summarizing." },
      { client: "claude", installed: false, ready: false, message: "Install Claude Code once to connect your Claude account." },
    ],
    connect_assistant_account: () => login,
    cancel_assistant_connection: () => {
      settle.reject("Sign-in was not completed. Try Connect again when ready.");
      return Promise.reject("ignored");
    },
  });
  const account = new AccountModel();
  await account.load();
  expect([account.statusWord("chatgpt"), account.block("chatgpt")]).toEqual(["Not connected", "other"]);
  const connecting = account.connect("chatgpt");
  expect(account.block("chatgpt")).toBe("connecting");
  account.cancel("chatgpt");
  await connecting;
  expect([account.block("chatgpt"), account.error]).toEqual(["other", "Sign-in was not completed. Try Connect again when ready."]);
  expect(core.calls.filter(([c]) => c === "get_assistant_runtimes")).toHaveLength(1);

  const [late, answer] = later();
  scriptedCore({ get_assistant_runtimes: () => late });
  const gone = new AccountModel();
  const loading = gone.load();
  gone.unmount();
  answer.resolve([{ client: "chatgpt", ready: true }]);
  await loading;
  expect(gone.runtimes).toEqual([]);
});

test("the Claude tool's command is copied as the plan gives it, and only for Claude", async () => {
  const command = "claude mcp add-json --scope user quorla '{\"command\":\"/opt/q\",\"args\":[]}'";
  const core = scriptedCore({
    get_assistant_setup: ({ client }) => ({ client, configured: false, cli_command: client === "claude" ? command : null }),
    get_assistant_settings: {},
  });
  const setup = new SetupModel();
  await setup.load("chatgpt");
  expect(setup.cliCommand).toBe("");
  await setup.load("claude");
  expect(setup.cliCommand).toBe(command);
  await setup.copyCliCommand();
  expect(core.calls.filter(([c]) => c === "plugin:clipboard|write_text").map(([, a]) => a.text)).toEqual([command]);
  expect(setup.success).toBe("Command copied. Run it once in a terminal; the Claude command-line tool then starts Quorla in every project.");
});

