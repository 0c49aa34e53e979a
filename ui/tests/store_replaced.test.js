import { describe, expect, test } from "vitest";
import { StoreReplacedModel, replacedText } from "../src/lib/store_replaced.svelte.js";
import { scriptedCore } from "./support.js";

const path = "/home/u/.local/share/quorla/velmo_quint.db";
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the store's file replaced while the program runs", () => {
  test("the dialog follows the core's answer and its event, and says what was found", async () => {
    let replaced = { path, missing: false };
    const core = scriptedCore({ get_store_replaced: () => replaced });
    const model = new StoreReplacedModel();
    await model.start();
    expect(model.state).toEqual({ path, missing: false, busy: false, error: "" });
    expect(replacedText(model.state)).toBe(
      `Another file was put at ${path} while Quorla was running, by a backup restore or a sync app perhaps. Quorla ` +
        "saves nothing more until you choose which file to use; changes you make meanwhile are kept and saved in it.",
    );
    core.emit("store-replaced", null);
    expect(model.state).toBe(null);
    replaced = { path, missing: true };
    core.emit("store-replaced", replaced);
    expect(model.state.missing).toBe(true);
    expect(replacedText(model.state)).toBe(
      `The file ${path} was deleted or moved while Quorla was running. Quorla saves nothing more until it is back; ` +
        "changes you make meanwhile are kept and saved once it is.",
    );
    model.stop();
  });

  test.each([
    ["openNew", "open_replaced_store", null, ""],
    ["putBack", "put_back_store", { aside: `${path}.replaced-20260501-100000` }, `${path}.replaced-20260501-100000`],
  ])("%s asks %s, closes the dialog and tells where a moved file went", async (answer, command, value, aside) => {
    let replaced = { path, missing: false };
    const core = scriptedCore({
      get_store_replaced: () => replaced,
      [command]: () => {
        replaced = null;
        return value;
      },
    });
    const model = new StoreReplacedModel();
    await model.start();
    await model[answer]();
    expect(core.calls.map(([name]) => name)).toEqual(["get_store_replaced", command, "get_store_replaced"]);
    expect(model.state).toBe(null);
    expect(model.aside).toBe(aside);
  });

  test("a refused answer keeps the dialog open with the core's sentence, and can be tried again", async () => {
    const refusal = `There is no meeting database at ${path} to open. Quorla keeps the meetings it has open until they are put back there.`;
    const core = scriptedCore({
      get_store_replaced: { path, missing: false },
      open_replaced_store: () => Promise.reject(refusal),
    });
    const model = new StoreReplacedModel();
    await model.start();
    await model.openNew();
    await settle();
    expect(model.state).toEqual({ path, missing: false, busy: false, error: refusal });
    expect(core.calls.filter(([name]) => name === "open_replaced_store")).toHaveLength(1);
  });
});
