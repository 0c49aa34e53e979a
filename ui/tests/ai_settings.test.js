import { afterEach, describe, expect, test } from "vitest";
import { ApiConnectionModel, SummaryMethodModel, keyTexts } from "../src/lib/ai_settings.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const ai = (over = {}) => ({
  summary_method: "api_key",
  assistant_client: "chatgpt",
  provider: "openai",
  anthropic_model: "claude-sonnet-5-5",
  custom_model: "",
  custom_base_url: "",
  custom_protocol: "chat_completions",
  custom_json_mode: false,
  custom_token_field: "max_tokens",
  ...over,
});
const record = (over = {}) => ({ model: "Tiny", openai_model: "", automatic_summaries: true, ai: ai(), ...over });
const status = (scope, over = {}) => ({ configured: false, migration_pending: false, error: null, scope, ...over });
const models = (n) => Array.from({ length: n }, (_, i) => ({ id: `m-${i}`, name: `Model ${i}`, created: 0 }));

function later() {
  let resolve;
  const promise = new Promise((yes) => (resolve = yes));
  return { promise, resolve };
}

// A form over a settings record that, like the settings screen, merges every saved partial.
function form(settings = record()) {
  const holder = { settings, saved: [] };
  holder.model = new ApiConnectionModel({
    settings: () => holder.settings,
    onSaved: (partial) => {
      holder.saved.push(partial);
      holder.settings = { ...holder.settings, ...partial };
    },
  });
  return holder;
}

const sent = (calls, command) => calls.filter(([c]) => c === command).map(([, a]) => a);

describe("working copy", () => {
  test("dirty by content; a failed save stays dirty; discard restores the record", async () => {
    let fail = true;
    const core = scriptedCore({
      update_settings: () => (fail ? Promise.reject("Enter a valid API base URL, including https:// and its API prefix (usually /v1).") : null),
      get_ai_credential_status: status("openai"),
      list_summary_models: { models: [], recommended_id: null, fetched_at: null, stale: true, error: null },
    });
    const f = form(record({ ai: ai({ provider: "custom", custom_base_url: "http://127.0.0.1:1/v1" }) }));
    const m = f.model;
    expect(m.dirty).toBe(false);
    expect(m.advancedOpen).toBe(true);
    // The same content in another object is not a change; an edit is, and so is its undo.
    m.ai = { ...m.ai };
    expect(m.dirty).toBe(false);
    m.edit("custom_base_url", "ftp://x");
    expect(m.dirty).toBe(true);
    await m.saveCustom();
    expect(m.error).toBe("Enter a valid API base URL, including https:// and its API prefix (usually /v1).");
    expect(m.dirty).toBe(true);
    expect(sent(core.calls, "list_summary_models")).toEqual([]);

    fail = false;
    await m.saveCustom();
    expect(m.dirty).toBe(false);
    expect(m.notice).toBe("AI preferences saved.");
    expect(f.saved.at(-1)).toEqual({ ai: ai({ provider: "custom", custom_base_url: "ftp://x" }), openai_model: "gpt-6.1-terra", automatic_summaries: true });
    expect(sent(core.calls, "update_settings").at(-1).settings.model).toBe("Tiny");
    expect(sent(core.calls, "list_summary_models")).toEqual([{ force: true }]);

    m.edit("custom_model", "local-7b");
    await m.discard();
    expect(m.ai.custom_model).toBe("");
    expect(m.dirty).toBe(false);
    expect(sent(core.calls, "list_summary_models").at(-1)).toEqual({ force: false });
  });

  test("a missing OpenAI model reads as the default, and choosing a model saves at once", async () => {
    const core = scriptedCore({ update_settings: null });
    const f = form();
    expect(f.model.selectedModel).toBe("gpt-6.1-terra");
    f.model.manualId = "  gpt-custom  ";
    await f.model.useManualId();
    expect(f.model.manualId).toBe("");
    expect(sent(core.calls, "update_settings")[0].settings.openai_model).toBe("gpt-custom");
    expect(f.model.dirty).toBe(false);
  });
});

describe("provider change", () => {
  test("to Anthropic saves at once, then loads its key status and models unforced", async () => {
    const core = scriptedCore({
      update_settings: null,
      get_ai_credential_status: status("anthropic"),
      list_summary_models: { models: models(2), recommended_id: "m-1", fetched_at: null, stale: false, error: null },
    });
    const f = form();
    f.model.keyInput = "sk-typed";
    f.model.filter = "x";
    await f.model.changeProvider("anthropic");
    expect(f.model.keyInput).toBe("");
    expect(f.model.filter).toBe("");
    expect(core.calls.map(([c]) => c)).toEqual(["update_settings", "get_ai_credential_status", "list_summary_models"]);
    expect(sent(core.calls, "update_settings")[0].settings.ai.provider).toBe("anthropic");
    expect(sent(core.calls, "list_summary_models")).toEqual([{ force: false }]);
    expect(f.model.status.scope).toBe("anthropic");
    expect(f.model.selectedModel).toBe("claude-sonnet-5-5");
  });

  test("to custom opens the advanced part without saving; the running refresh is void", async () => {
    const slow = later();
    const core = scriptedCore({ get_ai_credential_status: () => slow.promise });
    const f = form();
    const refreshing = f.model.refresh(false);
    await f.model.changeProvider("custom");
    expect(f.model.advancedOpen).toBe(true);
    expect(f.model.dirty).toBe(true);
    expect(f.model.refreshing).toBe(false);
    slow.resolve(status("openai", { configured: true }));
    await refreshing;
    expect(f.model.status).toEqual(status(""));
    expect(f.model.refreshing).toBe(false);
    expect(sent(core.calls, "update_settings")).toEqual([]);
  });
});

describe("keys", () => {
  test("save and remove carry the scope last shown; the key goes nowhere else", async () => {
    let configured = false;
    const core = scriptedCore({
      get_ai_credential_status: () => status("custom-abc", { configured }),
      list_summary_models: { models: [], recommended_id: null, fetched_at: null, stale: true, error: null },
      save_ai_api_key: () => {
        configured = true;
        return null;
      },
      remove_ai_api_key: () => {
        configured = false;
        return null;
      },
    });
    const f = form(record({ ai: ai({ provider: "custom", custom_base_url: "http://127.0.0.1:1/v1" }) }));
    await f.model.refresh(false);
    expect(f.model.keyLine).toBe("No key saved. Requests will be sent without authentication.");
    f.model.keyInput = " sk-secret ";
    f.model.keyShown = true;
    await f.model.saveKey();
    expect(sent(core.calls, "save_ai_api_key")).toEqual([{ apiKey: " sk-secret ", expectedScope: "custom-abc" }]);
    expect(f.model.keyInput).toBe("");
    expect(f.model.keyShown).toBe(false);
    expect(f.model.notice).toBe("Key saved in your keyring.");
    expect(f.model.keyLine).toBe("Key saved securely. Saved keys are never returned to this screen.");
    expect(sent(core.calls, "list_summary_models").at(-1)).toEqual({ force: true });
    expect(JSON.stringify(core.calls.filter(([c]) => c !== "save_ai_api_key"))).not.toContain("sk-secret");

    await f.model.removeKey();
    expect(sent(core.calls, "remove_ai_api_key")).toEqual([{ expectedScope: "custom-abc" }]);
    expect(f.model.notice).toBe("Key removed for this connection.");
    expect(sent(core.calls, "list_summary_models").at(-1)).toEqual({ force: false });
  });

  test("a refused key stays typed with the core's text; closing the form clears it", async () => {
    scriptedCore({ save_ai_api_key: () => Promise.reject("Enter a nonempty API key without spaces or control characters.") });
    const f = form();
    f.model.keyInput = "sk two";
    await f.model.saveKey();
    expect(f.model.error).toBe("Enter a nonempty API key without spaces or control characters.");
    expect(f.model.keyInput).toBe("sk two");
    expect(f.model.saving).toBe(false);
    f.model.close();
    expect(f.model.keyInput).toBe("");
  });

  test("retry is offered for OpenAI only, with a pending move or an error", () => {
    const f = form();
    expect(f.model.showRetry).toBe(false);
    f.model.status = status("openai", { migration_pending: true });
    expect(f.model.showRetry).toBe(true);
    expect(f.model.canRemoveKey).toBe(true);
    expect(keyTexts.retry).toBe("Retry keyring / migration");
    f.model.ai = ai({ provider: "anthropic" });
    expect(f.model.showRetry).toBe(false);
  });
});

describe("catalogue", () => {
  test.each([
    [9, true],
    [8, false],
  ])("%i models: filter shown %s", (n, shown) => {
    const f = form();
    f.model.catalog = { models: models(n), recommended_id: null, fetched_at: null, stale: false, error: null };
    expect(f.model.showFilter).toBe(shown);
  });

  test("options, filter and the lines of a stale catalogue", () => {
    const f = form(record({ openai_model: "gpt-gone" }));
    f.model.catalog = {
      models: [...models(3), { id: "gpt-mini", name: "GPT Mini" }],
      recommended_id: "gpt-mini",
      fetched_at: "2026-03-01T09:00:00Z",
      stale: true,
      error: "Could not refresh models. Check your connection and API base URL.",
    };
    expect(f.model.modelOptions.map((o) => o.label)).toEqual(["gpt-gone · selected", "Model 0", "Model 1", "Model 2", "GPT Mini · suggested"]);
    expect(f.model.modelMissing).toBe(true);
    expect(f.model.catalogErrorLine).toBe(
      "Could not refresh models. Check your connection and API base URL. Showing cached choices. Your selected model is unchanged.",
    );
    expect(f.model.catalogLine).toMatch(/^Catalogue last updated .+\. Cached for up to 24 hours\. Refresh requests model metadata only\.$/);
    f.model.filter = "MINI";
    expect(f.model.filteredModels.map((m) => m.id)).toEqual(["gpt-mini"]);
    f.model.filter = "m-1";
    expect(f.model.filteredModels.map((m) => m.id)).toEqual(["m-1"]);

    const empty = form(record({ ai: ai({ provider: "custom" }) }));
    empty.model.catalog = { models: [], recommended_id: null, fetched_at: null, stale: true, error: "This endpoint does not provide a /models catalogue. Enter a model ID in Advanced." };
    expect(empty.model.modelOptions).toEqual([{ value: "", label: "Enter a model ID in Advanced · selected" }]);

    // Names from a compatible endpoint: an override cannot turn a label or the words after it
    // around, and a right-to-left name keeps to itself.
    const hostile = form(record({ ai: ai({ provider: "custom" }) }));
    hostile.model.catalog = {
      models: [
        { id: "a", name: "gpt\u202Eini-m" },
        { id: "b", name: "\u05DE\u05D5\u05D3\u05DC" },
      ],
      recommended_id: "b",
      fetched_at: null,
      stale: false,
      error: null,
    };
    expect(hostile.model.modelOptions.slice(1)).toEqual([
      { value: "a", label: "gptini-m" },
      { value: "b", label: "\u2068\u05DE\u05D5\u05D3\u05DC\u2069 · suggested" },
    ]);
    expect(empty.model.modelMissing).toBe(false);
    expect(empty.model.catalogErrorLine).toBe(
      "This endpoint does not provide a /models catalogue. Enter a model ID in Advanced. Your selected model is unchanged.",
    );
    expect(empty.model.catalogLine).toBe("No live catalogue loaded yet. Cached for up to 24 hours. Refresh requests model metadata only.");
  });
});

describe("summary method", () => {
  function method(settings) {
    const holder = { settings, saved: [] };
    holder.model = new SummaryMethodModel({ settings: () => holder.settings, onSaved: (p) => holder.saved.push(p) });
    return holder;
  }

  test.each([
    ["assistant", "claude", { summary_method: "assistant", assistant_client: "claude" }, false],
    ["api_key", undefined, { summary_method: "api_key", assistant_client: "chatgpt" }, true],
  ])("choosing %s (%s)", async (chosen, chosenClient, wantAi, automatic) => {
    const core = scriptedCore({ update_settings: null });
    const h = method(record({ ai: ai({ summary_method: "assistant" }), openai_model: "gpt-x" }));
    await h.model.choose(chosen, chosenClient);
    const partial = { ai: ai(wantAi), openai_model: "gpt-x", automatic_summaries: automatic };
    expect(h.saved).toEqual([partial]);
    expect(sent(core.calls, "update_settings")).toEqual([{ settings: { ...h.settings, ...partial } }]);
  });

  test("nothing changes while the API form is dirty; a failure becomes the error", async () => {
    const core = scriptedCore({ update_settings: () => Promise.reject("Failed to update settings: disk full") });
    const h = method(record());
    h.model.dirty = true;
    await h.model.choose("assistant", "chatgpt");
    expect(core.calls).toEqual([]);
    h.model.dirty = false;
    await h.model.choose("assistant", "chatgpt");
    expect(h.model.error).toBe("Failed to update settings: disk full");
    expect(h.saved).toEqual([]);
  });
});
