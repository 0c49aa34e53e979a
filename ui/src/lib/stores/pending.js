// Save-now functions of open editors, flushed before anything that sends or depends on them.
const pendingSaves = new Set();

export function registerPendingSave(saveNow) {
  pendingSaves.add(saveNow);
  return () => pendingSaves.delete(saveNow);
}

export async function flushPendingSaves() {
  await Promise.all([...pendingSaves].map((saveNow) => saveNow()));
}
