// The AI summary settings against the real core: keys kept by the test host's in-memory secret
// store, both built-in providers and a custom endpoint answered by the mock provider on
// 127.0.0.1.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { keyringWithoutLogin } from "./keyring_session.js";
import { startMockProvider } from "./mock_provider.js";
import { afterFrames, eventually, launchBrowser, observeNothingFor, openPage, openWorkspace, startHost, test } from "./support.js";

let browser;
let mock;

before(async () => {
  browser = await launchBrowser();
  mock = await startMockProvider();
});

after(async () => {
  await browser?.close();
  await mock?.stop();
});

// An init script: every command answer and event the page receives, as text, for the test to
// search.
function recordTraffic() {
  window.__received = [];
  const fetchOriginal = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const response = await fetchOriginal(...args);
    response
      .clone()
      .text()
      .then((text) => window.__received.push(text));
    return response;
  };
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (message) => window.__received.push(message.data));
    }
  };
}

const until = (check, what) => eventually(what, check);

// Polls the saved settings until `check` holds (a save runs after the click returns).
const savedSettings = (core, check) => eventually(`settings where ${check}`, () => core.invoke("get_settings"), check);

async function withSettings(core, change) {
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", { settings: change(settings) });
}

async function openAiSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const section = page.getByRole("region", { name: "AI summary method" });
  await section.getByText("Advanced AI settings").click();
  return section;
}

// No keyring yet, and the user cancels the prompt that would create one: one prompt, and an
// answer that says why the key is not saved, with nothing to unlock, beside the Save button and
// in view on a 1366 x 768 screen.
test("keys: a cancelled prompt for a new keyring is shown once, in view, and says the keyring was not created", async () => {
  const keyring = await keyringWithoutLogin();
  let core;
  let context;
  try {
    core = await startHost({ seedModel: true, args: ["--api-base-url", mock.baseUrl], env: keyring.env });
    await withSettings(core, (s) => ({ ...s, ai: { ...s.ai, summary_method: "api_key", provider: "openai" } }));
    const viewport = { width: 1366, height: 768 };
    const opened = await openPage(browser, core, { viewport });
    ({ context } = opened);
    const { page, pageErrors } = opened;
    const form = (await openAiSettings(page)).getByRole("region", { name: "AI Summary settings" });
    await page.locator("#ai-key").fill("sk-e2e-never-kept");
    const save = form.getByRole("button", { name: "Save to your keyring" });
    await save.click();
    const alert = form.getByRole("alert").filter({ hasText: /keyring/i });
    await alert.waitFor();
    assert.equal(
      (await alert.textContent()).trim(),
      "The key was not saved because your keyring was not created. To keep the key, save it again and choose a password for the new keyring.",
    );
    // Inside the viewport and what is drawn there (no scrolled box hides it), just below the
    // button that caused it.
    await afterFrames(page);
    const [shown, button] = [await alert.boundingBox(), await save.boundingBox()];
    assert.ok(shown.y >= 0 && shown.y + shown.height <= viewport.height, `the sentence at ${JSON.stringify(shown)}`);
    assert.ok(
      await alert.evaluate((node) => {
        const r = node.getBoundingClientRect();
        return node.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }),
      "the sentence is covered or clipped",
    );
    const gap = shown.y - (button.y + button.height);
    assert.ok(gap >= 0 && gap < 80, `the sentence ${gap} px below the button`);
    await observeNothingFor(500);
    assert.equal(keyring.prompts().length, 1, `prompts: ${keyring.prompts().join(" | ")}`);
    assert.equal(await form.getByText(/unlock/i).count(), 0);
    assert.deepEqual(pageErrors, []);
  } finally {
    await context?.close();
    await core?.stop();
    keyring.stop();
  }
});

test("keys: saved into the secret store, never returned, removed; the key rule", async () => {
  const core = await startHost({ seedModel: true, args: ["--memory-secrets", "--api-base-url", mock.baseUrl] });
  let context;
  try {
    await withSettings(core, (s) => ({ ...s, ai: { ...s.ai, summary_method: "api_key", provider: "openai" } }));
    const opened = await openPage(browser, core, { initScripts: [recordTraffic] });
    ({ context } = opened);
    const { page, pageErrors } = opened;
    const section = await openAiSettings(page);
    const form = section.getByRole("region", { name: "AI Summary settings" });
    await form.getByText("Save this provider’s API key to refresh available models and create summaries.").waitFor();

    // Surrounding spaces are the core's to trim.
    const key = "sk-e2e-Secret-7f3a9";
    await page.locator("#ai-key").fill(`  ${key}  `);
    await form.getByRole("button", { name: "Save to your keyring" }).click();
    await form.getByText("Key saved securely. Saved keys are never returned to this screen.").waitFor();
    await form.getByText("Key saved in your keyring.").waitFor();
    assert.equal(await page.locator("#ai-key").inputValue(), "");
    // The forced refresh after the save asks the provider for its models.
    await until(async () => (await mock.requests()).some((r) => r.target.endsWith("/models")), "a model list request");

    await form.getByRole("button", { name: "Remove key" }).click();
    await form.getByText("Key removed for this connection.").waitFor();
    await form.getByText("Save this provider’s API key to refresh available models and create summaries.").waitFor();

    await page.locator("#ai-key").fill("sk with space");
    await form.getByRole("button", { name: "Save to your keyring" }).click();
    await form.getByRole("alert").filter({ hasText: "Enter a nonempty API key without spaces or control characters." }).waitFor();

    const received = await page.evaluate(() => window.__received.join("\n"));
    assert.ok(received.includes('"scope"'), "the recording saw the key status answers");
    assert.equal(received.includes(key), false, "an answer or event carried the key");
    assert.deepEqual(pageErrors, []);
  } finally {
    await context?.close();
    await core.stop();
  }
});

test("custom endpoint: set up through the form, its catalogue fills the model select", async () => {
  const core = await startHost({ seedModel: true, args: ["--memory-secrets"] });
  try {
    await withSettings(core, (s) => ({ ...s, ai: { ...s.ai, summary_method: "api_key", provider: "openai" } }));
    const { context, page, pageErrors } = await openWorkspace(browser, core);
    const section = await openAiSettings(page);
    const form = section.getByRole("region", { name: "AI Summary settings" });
    await form.getByText("Save this provider’s API key to refresh available models and create summaries.").waitFor();

    await page.locator("#ai-provider").selectOption("custom");
    await page.locator("#ai-base-url").waitFor();
    // Unsaved: the key block is hidden, only "Discard changes" is offered, the method is locked.
    await form.getByText("These AI changes are not saved yet.").waitFor();
    assert.equal(await page.locator("#ai-key").count(), 0);
    assert.equal(await form.getByRole("button", { name: "Save AI changes" }).count(), 0);
    await form.getByRole("button", { name: "Discard changes" }).waitFor();
    await section.getByText("Save or discard your API connection changes first.").waitFor();
    const methods = section.getByRole("group", { name: "Summary method" });
    assert.equal(await methods.getByRole("button", { name: /Use my existing assistant/ }).isDisabled(), true);

    await page.locator("#ai-base-url").fill(mock.baseUrl);
    await page.locator("#ai-protocol").selectOption("chat_completions");
    assert.equal(await page.locator("#ai-token-field").inputValue(), "max_tokens");
    await page.locator("#ai-token-field").selectOption("max_completion_tokens");
    await form.getByRole("button", { name: "Save custom connection" }).click();
    await form.getByText("AI preferences saved.").waitFor();
    await form.getByText("No key saved. Requests will be sent without authentication.").waitFor();
    await page.locator("#summary-model option", { hasText: "mock-model-b" }).waitFor({ state: "attached" });
    assert.equal(await page.locator("#summary-model option").first().textContent(), "Enter a model ID in Advanced · selected");
    await page.locator("#summary-model").selectOption("mock-model-b");
    const saved = await savedSettings(core, (s) => s.ai.custom_model === "mock-model-b");
    assert.equal(saved.ai.provider, "custom");
    assert.equal(saved.ai.custom_base_url, mock.baseUrl);
    assert.equal(saved.ai.custom_token_field, "max_completion_tokens");
    await until(async () => !(await methods.getByRole("button", { name: /Use my existing assistant/ }).isDisabled()), "the method unlocked");

    // Choosing the assistant turns automatic summaries off and hides the API form.
    const automatic = form.getByRole("switch", { name: "Automatically summarize new recordings" });
    await automatic.check();
    await savedSettings(core, (s) => s.automatic_summaries === true);
    await methods.getByRole("button", { name: /Use my existing assistant/ }).click();
    await form.waitFor({ state: "detached" });
    const after = await savedSettings(core, (s) => s.ai.summary_method === "assistant");
    assert.equal(after.automatic_summaries, false);
    assert.equal(after.ai.custom_model, "mock-model-b");
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await core.stop();
  }
});
