// Editors whose text is kept nowhere: neither in the store nor in a local draft (the disk is
// full). The core is told how many whenever that changes, so that a quit the user starts asks
// first while any text would be lost.
import { setUnsavedDrafts } from "../client.js";

const editors = new Set();
let told = 0;

export function reportKeptNowhere(editor, keptNowhere) {
  if (keptNowhere) editors.add(editor);
  else editors.delete(editor);
  if (editors.size === told) return;
  told = editors.size;
  setUnsavedDrafts(told).catch(() => {});
}
