import { afterEach, expect, test } from "vitest";
import { WorkFollowUpsModel, deliveryStatusText, isPublishToken, relayOriginOf } from "../src/lib/work_follow_ups.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const work = (enabled, configured, last_delivery_status = null) => ({ chatgpt_work: { enabled, configured, last_delivery_status } });
const TOKEN = "t".repeat(40);

test("step 1 refuses without asking the core and goes on with the relay's origin", async () => {
  const core = scriptedCore({ get_follow_up_settings: work(false, false) });
  const focused = [];
  const panel = new WorkFollowUpsModel({ focus: (target) => focused.push(target) });
  await panel.refresh();
  expect(panel.block).toBe("setup");
  panel.goToStep(1);
  const cases = [
    ["http://relay.example/", TOKEN, "Enter the HTTPS relay address or plugin address from your pilot organizer."],
    ["https://relay.example/mcp?x=1", TOKEN, "Enter the HTTPS relay address or plugin address from your pilot organizer."],
    ["https://relay.example/other", TOKEN, "Enter the HTTPS relay address or plugin address from your pilot organizer."],
    ["https://relay.example:8443/mcp", ` ${"a".repeat(31)} `, "Check that you pasted the full publishing password from your pilot organizer."],
  ];
  for (const [relay, token, error] of cases) {
    Object.assign(panel, { relayInput: relay, tokenInput: token });
    panel.continueSetup();
    expect([panel.step, panel.error]).toEqual([1, error]);
  }
  Object.assign(panel, { relayInput: " https://Relay.Example:8443/mcp ", tokenInput: ` ${TOKEN} ` });
  panel.continueSetup();
  expect([panel.step, panel.error, panel.pluginAddress]).toEqual([2, "", "https://relay.example:8443/mcp"]);
  expect(focused).toEqual(["step", "step"]);
  expect(core.calls).toEqual([["get_follow_up_settings", {}]]);
});

test("addresses and tokens of the first step", () => {
  const addresses = [
    ["https://relay.example", "https://relay.example"],
    ["https://relay.example/", "https://relay.example"],
    ["https://relay.example:444/mcp", "https://relay.example:444"],
    ["https://relay.example#top", null],
    ["https://user:pw@relay.example/", null],
    ["https://relay.example/mcp/", null],
    ["not a url", null],
  ];
  for (const [text, origin] of addresses) expect([text, relayOriginOf(text)]).toEqual([text, origin]);
  const tokens = [
    ["a".repeat(32), true],
    ["a".repeat(256), true],
    ["a".repeat(257), false],
    [`${"a".repeat(20)} ${"b".repeat(20)}`, false],
    [`${"a".repeat(20)}+${"b".repeat(20)}`, false],
    [`  A-z_09${"x".repeat(30)}\n`, true],
  ];
  for (const [token, ok] of tokens) expect([token, isPublishToken(token)]).toEqual([token, ok]);
});

test("saving a connection keeps the card's switch state and resets the form; failures keep step 2", async () => {
  let answer = () => Promise.reject("The Work relay did not accept the publish token.");
  const core = scriptedCore({
    get_follow_up_settings: work(false, true, "connection_needed"),
    save_chatgpt_work_follow_ups: (args) => answer(args),
  });
  const focused = [];
  const panel = new WorkFollowUpsModel({ focus: (target) => focused.push(target) });
  await panel.refresh();
  expect(deliveryStatusText(panel.settings.last_delivery_status)).toBe("Check your relay and ChatGPT Work subscription.");
  panel.goToStep(1);
  Object.assign(panel, { relayInput: "https://relay.example/", tokenInput: ` ${TOKEN}` });
  panel.continueSetup();
  const saving = panel.saveConnection();
  expect(panel.busyLine).toBe("Checking the ChatGPT Work connection…");
  await saving;
  expect([panel.step, panel.error, panel.settings.enabled]).toEqual([2, "The Work relay did not accept the publish token.", false]);
  expect(core.calls.at(-1)).toEqual(["save_chatgpt_work_follow_ups", { enabled: false, relayUrl: "https://relay.example", publishToken: TOKEN }]);

  answer = () => work(false, true);
  await panel.saveConnection();
  expect([panel.step, panel.relayInput, panel.tokenInput, focused.at(-1)]).toEqual([0, "", "", "title"]);
});

test("the switch follows the stored state; a failed forget shows what is stored before its error", async () => {
  let stored = work(true, true, "delivered");
  scriptedCore({
    get_follow_up_settings: () => stored,
    save_chatgpt_work_follow_ups: () => Promise.reject("Could not reach the Work relay. Check its address and try again."),
    forget_chatgpt_work_follow_ups: () => {
      stored = work(false, true);
      return Promise.reject("Could not remove the Work relay connection.");
    },
  });
  const panel = new WorkFollowUpsModel();
  await panel.refresh();
  const toggling = panel.toggle(false);
  expect(panel.busyLine).toBe("Updating ChatGPT Work settings…");
  await toggling;
  expect([panel.settings.enabled, panel.error]).toEqual([true, "Could not reach the Work relay. Check its address and try again."]);
  await panel.forget();
  expect([panel.block, panel.settings.enabled, panel.error]).toEqual(["configured", false, "Could not remove the Work relay connection."]);
});

test("a failed first read offers only another try", async () => {
  scriptedCore({ get_follow_up_settings: () => Promise.reject("Could not read follow-up settings.") });
  const panel = new WorkFollowUpsModel();
  await panel.refresh();
  expect([panel.block, panel.error]).toEqual(["retry", "Could not read follow-up settings."]);
});
