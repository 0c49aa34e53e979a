import { afterEach, expect, test, vi } from "vitest";
import { MemoryStorage } from "./support.js";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// A fresh page start against a core with these settings and model files; returns the model
// checks it sent and the start's answers.
async function start(settings, files) {
  vi.resetModules();
  vi.stubGlobal("localStorage", new MemoryStorage());
  const checks = [];
  const answers = {
    get_settings: () => settings,
    check_model_exists: ({ modelName }) => {
      checks.push(modelName);
      return files.includes(modelName);
    },
  };
  const shell = await import("../src/lib/shell.js");
  shell.useTransport({
    invoke: async (command, args) => answers[command]?.(args) ?? null,
    listen: () => () => {},
  });
  const { startAnswers } = await import("../src/lib/early_start.js");
  const early = startAnswers();
  return { checks, modelExists: await early.modelExists, settings: await early.settings };
}

test("the start's model answer is the one for the model the settings name", async () => {
  const cases = [
    // settings' model, files on disk, checks sent, the model answer
    ["Base", ["ggml-base.bin"], ["ggml-base.bin"], true],
    ["Base", [], ["ggml-base.bin"], false],
    ["Small", ["ggml-base.bin"], ["ggml-base.bin", "ggml-small.bin"], false],
    ["Small", ["ggml-small.bin"], ["ggml-base.bin", "ggml-small.bin"], true],
  ];
  for (const [model, files, checks, exists] of cases) {
    const started = await start({ model }, files);
    expect(started.settings.model).toBe(model);
    expect(started.checks).toEqual(checks);
    expect(started.modelExists).toBe(exists);
  }
});
