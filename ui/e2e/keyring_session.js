// A session bus of the test's own whose keyring service has no keyring yet, as on a desktop
// without a login keyring: saving a secret makes the service ask for a password for a new one.
// The prompt is answered by keyring_prompter.py, which cancels every prompt and counts them.
// The bus starts the keyring service (gnome-keyring-daemon) on first use, and the service
// leaves with the bus.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { WAIT_MS } from "./support.js";

const PROMPTER = join(dirname(fileURLToPath(import.meta.url)), "keyring_prompter.py");

// Resolves with the first line of `child`'s standard output, or rejects when it ends first.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${what} gave no line within ${WAIT_MS} ms`)), WAIT_MS);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const end = out.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, end));
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended with ${code ?? signal}`));
    });
  });
}

export async function keyringWithoutLogin() {
  const root = mkdtempSync(join(tmpdir(), "quorla-keyring-"));
  const run = join(root, "run");
  mkdirSync(run, { mode: 0o700 });
  mkdirSync(join(root, "data"));
  const prompts = join(root, "prompts.txt");
  const base = { ...process.env, XDG_DATA_HOME: join(root, "data"), XDG_RUNTIME_DIR: run };
  delete base.DISPLAY;
  delete base.WAYLAND_DISPLAY;
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:path=${join(root, "bus")}`], {
    env: base,
    // The keyring service the bus starts writes its complaints about the stand-in's bare
    // answers here.
    stdio: ["ignore", "pipe", "ignore"],
  });
  const children = [bus];
  const stop = () => {
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  };
  try {
    const address = (await firstLine(bus, "dbus-daemon")).trim();
    const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
    const prompter = spawn("/usr/bin/python3", [PROMPTER, prompts], { env, stdio: ["ignore", "pipe", "inherit"] });
    children.unshift(prompter);
    await firstLine(prompter, "the keyring prompter");
    return {
      env,
      // The prompts shown so far, one line each ("password …").
      prompts: () => {
        try {
          return readFileSync(prompts, "utf8").split("\n").filter(Boolean);
        } catch {
          return [];
        }
      },
      stop,
    };
  } catch (error) {
    stop();
    throw error;
  }
}
