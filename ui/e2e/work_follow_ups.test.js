// ChatGPT Work follow-ups against a relay of the test's own: HTTPS on 127.0.0.1 with a
// throw-away root that only the host's relay client trusts, the connection kept in the host's
// in-memory secret store.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { launchBrowser, openWorkspace, startHost, test } from "./support.js";

let browser;
let core;
let relay;
let relayOrigin;
let certs;
const received = [];

// A root and a leaf for 127.0.0.1 signed by it.
function makeCertificates() {
  const dir = mkdtempSync(join(tmpdir(), "quorla-relay-ca-"));
  const run = (command) => execFileSync("/bin/sh", ["-c", command], { cwd: dir, stdio: "ignore" });
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=quorla-test-root -keyout root.key -out root.pem");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr");
  run("printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req -days 2 -in server.csr -CA root.pem -CAkey root.key -CAcreateserial -extfile ext -out server.pem");
  return { dir, root: join(dir, "root.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

before(async () => {
  certs = makeCertificates();
  relay = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    received.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
    req.resume();
    if (req.method === "GET" && req.url === "/v1/assistant-events/status") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ subscribed: true }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => relay.listen(0, "127.0.0.1", resolve));
  relayOrigin = `https://127.0.0.1:${relay.address().port}`;
  browser = await launchBrowser();
  core = await startHost({ seedModel: true, args: ["--memory-secrets", "--relay-root-ca", certs.root] });
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await new Promise((resolve) => relay?.close(resolve));
  if (certs) rmSync(certs.dir, { recursive: true, force: true });
});

const RELAY_REFUSED = "Enter the HTTPS relay address or plugin address from your pilot organizer.";
const TOKEN_REFUSED = "Check that you pasted the full publishing password from your pilot organizer.";
const TOKEN = "Q".repeat(20) + "_-9".repeat(4);

test("the two steps check the relay and token, verify once with the token, and forget the connection", async () => {
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  page.on("dialog", (dialog) => {
    pageErrors.push(`unexpected dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  // Every command answer the page receives, to be searched for the token afterwards.
  const answers = [];
  page.on("response", async (response) => {
    if (response.url().includes("/__quorla/invoke/")) answers.push(response.text().catch(() => ""));
  });
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Connections" }).click();
  const card = page.locator(".work-follow-ups");
  await card.getByRole("button", { name: "Set up ChatGPT Work" }).click();
  await card.getByRole("heading", { name: "Step 1 of 2 · Enter your pilot details" }).waitFor();

  const address = card.getByLabel("Relay address");
  const password = card.getByLabel("Publishing password");
  const error = card.getByRole("alert");
  const step2 = card.getByRole("heading", { name: "Step 2 of 2 · Choose your Work chat" });
  const cases = [
    ["http://relay.example/", "a".repeat(32), RELAY_REFUSED],
    ["https://relay.example/?team=1", "a".repeat(32), RELAY_REFUSED],
    ["https://relay.example/#chat", "a".repeat(32), RELAY_REFUSED],
    ["https://ana:secret@relay.example/", "a".repeat(32), RELAY_REFUSED],
    ["https://relay.example/v1", "a".repeat(32), RELAY_REFUSED],
    ["https://relay.example/", "a".repeat(31), TOKEN_REFUSED],
    ["https://relay.example/", "a".repeat(257), TOKEN_REFUSED],
    ["https://relay.example/", `${"a".repeat(20)} ${"b".repeat(20)}`, TOKEN_REFUSED],
    ["https://relay.example/", `${"a".repeat(20)}+${"b".repeat(20)}`, TOKEN_REFUSED],
    ["https://Relay.Example:8443/", "a".repeat(32), null],
    ["https://relay.example/mcp", "a".repeat(256), null],
  ];
  for (const [relayText, token, refusal] of cases) {
    await address.fill(relayText);
    await password.fill(token);
    await card.getByRole("button", { name: "Continue" }).click();
    if (refusal) {
      await error.filter({ hasText: refusal }).waitFor();
      assert.equal(await error.textContent(), refusal, `${relayText} ${token.length}`);
      assert.equal(await step2.count(), 0);
      continue;
    }
    await step2.waitFor();
    assert.equal(await card.locator(".plugin-address").textContent(), `${new URL(relayText).origin}/mcp`);
    await card.getByRole("button", { name: "Back" }).click();
    assert.equal(await address.inputValue(), relayText);
  }
  assert.equal(received.length, 0);

  await address.fill(`${relayOrigin}/mcp`);
  await password.fill(`  ${TOKEN} `);
  await card.getByRole("button", { name: "Continue" }).click();
  await step2.waitFor();
  await card.getByRole("button", { name: "Verify and turn on sharing" }).click();
  const sharing = card.getByRole("switch", { name: "Share new summaries with ChatGPT Work" });
  await sharing.waitFor();
  assert.equal(await sharing.isChecked(), true);
  assert.deepEqual(received, [{ method: "GET", url: "/v1/assistant-events/status", authorization: `Bearer ${TOKEN}` }]);
  const stored = await core.invoke("get_follow_up_settings");
  assert.deepEqual(stored, { chatgpt_work: { enabled: true, configured: true, last_delivery_status: null } });

  await card.getByText("Manage relay connection").click();
  await card.getByRole("button", { name: "Forget relay connection" }).click();
  await card.getByRole("button", { name: "Set up ChatGPT Work" }).waitFor();
  assert.equal((await core.invoke("get_follow_up_settings")).chatgpt_work.configured, false);
  for (const text of await Promise.all(answers)) assert.ok(!text.includes(TOKEN), "a command answer carried the token");
  assert.ok(answers.length > 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
