// Another file, or none, at the meeting database's path while Quorla runs (a restored backup, a
// sync app's replace, a delete): the core saves nothing more and keeps the edits made meanwhile
// until the user chooses which file to go on with. The dialog's words and its two answers.
import { getStoreReplaced, openReplacedStore, putBackStore } from "./client.js";
import { listen } from "./shell.js";

export const replacedTitle = (missing) =>
  missing ? "The meeting database was removed" : "The meeting database was replaced";

export const replacedText = ({ path, missing }) =>
  missing
    ? `The file ${path} was deleted or moved while Quorla was running. Quorla saves nothing more until it is back; ` +
      "changes you make meanwhile are kept and saved once it is."
    : `Another file was put at ${path} while Quorla was running, by a backup restore or a sync app perhaps. Quorla ` +
      "saves nothing more until you choose which file to use; changes you make meanwhile are kept and saved in it.";

export const OPEN_NEW = "Use the new file";
export const openNewText =
  "Shows the meetings in the new file. Anything saved only in the file Quorla had open is not in it.";
export const PUT_BACK = "Keep the open file";
export const putBackText = (missing) =>
  missing
    ? "Writes the meetings Quorla has open back to that place."
    : "Writes the meetings Quorla has open back to that place, and keeps the new file beside it under another name.";
export const asideText = (aside) => `The file that was put there is kept as ${aside}.`;

// What the dialog shows: null while nothing is replaced, else {path, missing, busy, error}.
export class StoreReplacedModel {
  state = $state(null);
  // After a put-back that moved a file aside: where it went, until dismissed.
  aside = $state("");
  #stop = null;

  async start() {
    this.#stop = await listen("store-replaced", ({ payload }) => this.#note(payload));
    try {
      this.#note(await getStoreReplaced());
    } catch (error) {
      console.error("Failed to ask whether the meeting database was replaced:", error);
    }
  }

  stop() {
    this.#stop?.();
  }

  #note(payload) {
    if (!payload) {
      this.state = null;
      return;
    }
    if (this.state?.busy) return;
    this.state = { path: payload.path, missing: payload.missing === true, busy: false, error: "" };
  }

  openNew = () => this.#answer(async () => { await openReplacedStore(); });

  putBack = () =>
    this.#answer(async () => {
      const answer = await putBackStore();
      if (answer?.aside) this.aside = answer.aside;
    });

  async #answer(run) {
    if (!this.state || this.state.busy) return;
    this.state = { ...this.state, busy: true, error: "" };
    try {
      await run();
      this.state = null;
      // A swap again meanwhile is told again.
      this.#note(await getStoreReplaced());
    } catch (error) {
      this.state = this.state && { ...this.state, busy: false, error: String(error) };
    }
  }
}
