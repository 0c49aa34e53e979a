// The AI summary method and the API connection form: a working copy of the AI settings that is
// saved on request, the saved key's status and the provider's model list. The key itself goes
// only into save_ai_api_key and is never read back.
import { isolatedText } from "./bidi.js";
import * as client from "./client.js";
import { capitalized, words } from "./platform_words.js";
import { errorText } from "./prompt_text.js";

export const DEFAULT_OPENAI_MODEL = "gpt-6.1-terra";
export const FILTER_ABOVE = 8;

export const PROVIDERS = [
  { value: "openai", label: "OpenAI" },
  { value: "anthropic", label: "Anthropic · Claude" },
  { value: "custom", label: "Custom endpoint · Advanced" },
];
export const PROTOCOLS = [
  { value: "chat_completions", label: "OpenAI Chat Completions" },
  { value: "responses", label: "OpenAI Responses" },
  { value: "anthropic_messages", label: "Anthropic Messages" },
];
export const TOKEN_FIELDS = [
  { value: "max_tokens", label: "max_tokens · most local servers" },
  { value: "max_completion_tokens", label: "max_completion_tokens" },
];

export const methodOf = (settings) => settings?.ai?.summary_method || "assistant";
export const clientOf = (settings) => settings?.ai?.assistant_client || "chatgpt";
const openaiModelOf = (settings) => settings?.openai_model || DEFAULT_OPENAI_MODEL;
const copy = (value) => JSON.parse(JSON.stringify(value ?? {}));

export const providerLabel = (provider) =>
  provider === "anthropic" ? "Anthropic (Claude)" : provider === "custom" ? "Custom endpoint" : "OpenAI";

const EMPTY_STATUS = Object.freeze({ configured: false, migration_pending: false, error: null, scope: "" });
const EMPTY_CATALOG = Object.freeze({ models: [], recommended_id: null, fetched_at: null, stale: false, error: null });

// The texts that name the secret store take their word from the platform table.
export const keyTexts = Object.freeze({
  save: `Save to ${words.keyring}`,
  saved: `Key saved in ${words.keyring}.`,
  retry: `Retry ${words.keyringName} / migration`,
  migrationChecked: `${capitalized(words.keyringName)} migration checked.`,
});

// The summary method. `choose` is also what the assistant panels call.
export class SummaryMethodModel {
  saving = false;
  dirty = false;
  error = "";
  #settings;
  #onSaved;
  #onState;

  // settings(): the record as the screen holds it now.
  constructor({ settings, onSaved = () => {}, onState = () => {} }) {
    this.#settings = settings;
    this.#onSaved = onSaved;
    this.#onState = onState;
  }

  async choose(method, assistantClient = undefined) {
    if (this.saving || this.dirty) return;
    const settings = this.#settings();
    this.saving = true;
    this.error = "";
    this.#onState(this);
    const partial = {
      ai: { ...settings.ai, summary_method: method, assistant_client: assistantClient ?? clientOf(settings) },
      openai_model: settings.openai_model,
      automatic_summaries: method === "assistant" ? false : settings.automatic_summaries,
    };
    try {
      await client.updateSettings({ ...settings, ...partial });
      this.#onSaved(partial);
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.saving = false;
      this.#onState(this);
    }
  }
}

export class ApiConnectionModel {
  ai;
  openaiModel;
  automaticSummaries;
  saving = false;
  refreshing = false;
  error = "";
  notice = "";
  // Where the answer (notice or error) of the last action belongs: "key" beside the key's
  // buttons, which caused it, else "form" at the form's end.
  resultAt = "form";
  keyInput = "";
  keyShown = false;
  filter = "";
  manualId = "";
  advancedOpen;
  status = { ...EMPTY_STATUS };
  catalog = { ...EMPTY_CATALOG };
  #refreshNumber = 0;
  #settings;
  #onSaved;
  #onState;

  constructor({ settings, onSaved = () => {}, onState = () => {} }) {
    this.#settings = settings;
    this.#onSaved = onSaved;
    this.#onState = onState;
    this.#resetWorking();
    this.advancedOpen = this.ai.provider === "custom";
  }

  #resetWorking() {
    const record = this.#settings();
    this.ai = copy(record.ai);
    this.openaiModel = openaiModelOf(record);
    this.automaticSummaries = Boolean(record.automatic_summaries);
  }

  #changed() {
    this.#onState(this);
  }

  get dirty() {
    const record = this.#settings();
    return (
      JSON.stringify(this.ai) !== JSON.stringify(record.ai ?? {}) ||
      this.openaiModel !== openaiModelOf(record) ||
      this.automaticSummaries !== Boolean(record.automatic_summaries)
    );
  }

  get provider() {
    return this.ai.provider || "openai";
  }

  get selectedModel() {
    if (this.provider === "anthropic") return this.ai.anthropic_model ?? "";
    if (this.provider === "custom") return this.ai.custom_model ?? "";
    return this.openaiModel;
  }

  get filteredModels() {
    const needle = this.filter.toLowerCase();
    return (this.catalog.models ?? []).filter((m) => `${m.name} ${m.id}`.toLowerCase().includes(needle));
  }

  // The model select's options: the selected model first when the filtered list lacks it.
  get modelOptions() {
    const filtered = this.filteredModels;
    const selected = this.selectedModel;
    const options = [];
    if (!filtered.some((m) => m.id === selected))
      options.push({ value: selected, label: `${selected ? isolatedText(selected) : "Enter a model ID in Advanced"} · selected` });
    // Names come from the provider: isolated, so none reorders the words beside it.
    for (const m of filtered) {
      const name = isolatedText(m.name);
      options.push({ value: m.id, label: m.id === this.catalog.recommended_id ? `${name} · suggested` : name });
    }
    return options;
  }

  get showFilter() {
    return (this.catalog.models ?? []).length > FILTER_ABOVE;
  }

  get keyLine() {
    if (this.status.configured) return "Key saved securely. Saved keys are never returned to this screen.";
    if (this.provider === "custom") return "No key saved. Requests will be sent without authentication.";
    return "Save this provider’s API key to refresh available models and create summaries.";
  }

  get catalogLine() {
    const { fetched_at: fetchedAt, stale } = this.catalog;
    const time = fetchedAt ? new Date(fetchedAt) : null;
    const head =
      time && !Number.isNaN(time.getTime())
        ? `Catalogue ${stale ? "last updated" : "updated"} ${time.toLocaleString()}.`
        : "No live catalogue loaded yet.";
    return `${head} Cached for up to 24 hours. Refresh requests model metadata only.`;
  }

  get catalogErrorLine() {
    const { error, models } = this.catalog;
    if (!error) return "";
    return [error, (models ?? []).length > 0 ? "Showing cached choices." : "", "Your selected model is unchanged."]
      .filter(Boolean)
      .join(" ");
  }

  get modelMissing() {
    const models = this.catalog.models ?? [];
    return models.length > 0 && !models.some((m) => m.id === this.selectedModel);
  }

  get canRemoveKey() {
    return this.status.configured || Boolean(this.status.error) || this.status.migration_pending;
  }

  get showRetry() {
    return this.provider === "openai" && (this.status.migration_pending || Boolean(this.status.error));
  }

  async refresh(force) {
    this.#refreshNumber += 1;
    const mine = this.#refreshNumber;
    this.refreshing = true;
    this.#changed();
    try {
      const status = await client.getAiCredentialStatus();
      if (mine !== this.#refreshNumber) return;
      this.status = status ?? { ...EMPTY_STATUS };
      this.#changed();
      const catalog = await client.listSummaryModels(force);
      if (mine !== this.#refreshNumber) return;
      this.catalog = catalog ?? { ...EMPTY_CATALOG };
    } catch (failure) {
      if (mine === this.#refreshNumber) this.error = errorText(failure);
    } finally {
      if (mine === this.#refreshNumber) {
        this.refreshing = false;
        this.#changed();
      }
    }
  }

  // The "Refresh models" button: a forced refresh, whose failure is the form's.
  refreshModels() {
    this.resultAt = "form";
    return this.refresh(true);
  }

  // Voids a running refresh: its answers no longer apply.
  #voidRefresh() {
    this.#refreshNumber += 1;
    this.refreshing = false;
  }

  async saveWorking() {
    this.saving = true;
    this.error = "";
    this.notice = "";
    this.resultAt = "form";
    this.#changed();
    const partial = { ai: copy(this.ai), openai_model: this.openaiModel, automatic_summaries: this.automaticSummaries };
    let saved = false;
    try {
      await client.updateSettings({ ...this.#settings(), ...partial });
      this.#onSaved(partial);
      this.notice = "AI preferences saved.";
      saved = true;
    } catch (failure) {
      this.error = errorText(failure);
    }
    this.saving = false;
    this.#changed();
    return saved;
  }

  async changeProvider(provider) {
    this.#voidRefresh();
    this.keyInput = "";
    this.keyShown = false;
    this.filter = "";
    this.error = "";
    this.notice = "";
    this.resultAt = "form";
    this.status = { ...EMPTY_STATUS };
    this.catalog = { ...EMPTY_CATALOG };
    this.ai = { ...this.ai, provider };
    if (provider === "custom") {
      this.advancedOpen = true;
      this.#changed();
      return;
    }
    if (await this.saveWorking()) await this.refresh(false);
  }

  // Edits a field of the working copy without saving (the custom connection's fields).
  edit(field, value) {
    this.ai = { ...this.ai, [field]: value };
    this.#changed();
  }

  async chooseModel(id) {
    if (this.provider === "anthropic") this.ai = { ...this.ai, anthropic_model: id };
    else if (this.provider === "custom") this.ai = { ...this.ai, custom_model: id };
    else this.openaiModel = id;
    await this.saveWorking();
  }

  async useManualId() {
    const id = this.manualId.trim();
    if (!id) return;
    this.manualId = "";
    await this.chooseModel(id);
  }

  async useSuggested() {
    if (this.catalog.recommended_id) await this.chooseModel(this.catalog.recommended_id);
  }

  async setAutomatic(on) {
    this.automaticSummaries = Boolean(on);
    await this.saveWorking();
  }

  // Runs one key action: saving, error and notice as every key action has them.
  async #keyAction(action, notice, force) {
    this.saving = true;
    this.error = "";
    this.notice = "";
    this.resultAt = "key";
    this.#changed();
    let done = false;
    try {
      await action();
      this.notice = notice;
      done = true;
    } catch (failure) {
      this.error = errorText(failure);
    }
    this.saving = false;
    this.#changed();
    if (done) await this.refresh(force);
  }

  saveKey() {
    const key = this.keyInput;
    const scope = this.status.scope ?? "";
    return this.#keyAction(
      async () => {
        await client.saveAiApiKey(key, scope);
        this.keyInput = "";
        this.keyShown = false;
      },
      keyTexts.saved,
      true,
    );
  }

  removeKey() {
    const scope = this.status.scope ?? "";
    return this.#keyAction(() => client.removeAiApiKey(scope), "Key removed for this connection.", false);
  }

  retryMigration() {
    return this.#keyAction(() => client.retryCredentialMigration(), keyTexts.migrationChecked, false);
  }

  async discard() {
    this.resultAt = "form";
    this.#resetWorking();
    this.#changed();
    await this.refresh(false);
  }

  async saveChanges() {
    if (await this.saveWorking()) await this.refresh(false);
  }

  async saveCustom() {
    if (await this.saveWorking()) await this.refresh(true);
  }

  // On unmount: nothing of a running refresh applies any more and the typed key is gone.
  close() {
    this.#voidRefresh();
    this.keyInput = "";
  }
}
