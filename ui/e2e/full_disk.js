// A host whose data folder lies on a small file system of its own, which the test fills to its
// last byte (while a recording runs, or while the user edits).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statfsSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openWorkspace, startHost } from "./support.js";

// Starts a recording with the sidebar's button and waits until it has run two seconds; gives
// the recording's meeting id.
export async function recordFromSidebar(host, page) {
  await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
  await page.getByRole("button", { name: "Stop recording" }).first().waitFor();
  const { sessionId } = await host.invoke("get_recording_state");
  await page.waitForFunction(() => document.querySelector(".recording-elapsed")?.textContent >= "00:02");
  return sessionId;
}

// Fills the file system of `folder` to its last byte: one big piece, leaving `headroom` bytes
// for what is written meanwhile, then crumbs for the rest. Gives the function that frees it.
function fillDisk(folder, headroom) {
  const filler = join(folder, "filler");
  const { bavail, bsize } = statfsSync(folder);
  execFileSync("fallocate", ["-l", String(bavail * bsize - headroom), filler]);
  const crumbs = join(folder, "crumbs");
  try {
    execFileSync("dd", ["if=/dev/zero", `of=${crumbs}`, "bs=512"], { stdio: "ignore" });
  } catch {
    // dd ends with an error once the disk is full, which is what it is for.
  }
  return () => {
    rmSync(filler);
    rmSync(crumbs);
  };
}

// Runs `body` against a host whose data folder is on a tmpfs of `size` (as mount takes it,
// "128m"), except its subfolder `onMachineDisk` ("models", "recordings"), which stays on the
// machine's disk. `seed(host)`, when given, runs before the page opens and its answer is handed
// on. `body` gets { host, page, seeded, fillDisk }, where fillDisk(headroom = 0) fills the small
// disk and gives the function that frees it. The host and the page are closed, and the file
// system unmounted, afterwards.
export async function withHostOnSmallDisk(browser, { size, onMachineDisk, args = [], seed = () => null }, body) {
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-full-"));
  const kept = mkdtempSync(join(tmpdir(), `quorla-ui-e2e-${onMachineDisk}-`));
  execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size}`, "tmpfs", folder]);
  let host;
  let context;
  try {
    mkdirSync(join(folder, "data"), { recursive: true });
    symlinkSync(kept, join(folder, "data", onMachineDisk));
    host = await startHost({ args, seedModel: true, folder });
    const seeded = seed(host);
    let page;
    ({ context, page } = await openWorkspace(browser, host));
    await body({ host, page, seeded, fillDisk: (headroom = 0) => fillDisk(folder, headroom) });
  } finally {
    try {
      await context?.close();
      // Kept for the unmount: the folder is the mount point.
      await host?.stop({ keepData: true });
    } finally {
      execFileSync("umount", [folder]);
      rmSync(folder, { recursive: true, force: true });
      rmSync(kept, { recursive: true, force: true });
    }
  }
}

// As withHostOnSmallDisk, with a recording two seconds in: `body` also gets its `sessionId`.
export async function withRecordingOnSmallDisk(browser, { size, onMachineDisk }, body) {
  await withHostOnSmallDisk(browser, { size, onMachineDisk, args: ["--scripted-audio"] }, async (given) => {
    const sessionId = await recordFromSidebar(given.host, given.page);
    await body({ ...given, sessionId });
  });
}
