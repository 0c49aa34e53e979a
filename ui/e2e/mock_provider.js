// The AI core's mock provider program on 127.0.0.1, for the summary screens' browser tests.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { scaled } from "./support.js";

export const MOCK_PROVIDER = process.env.QUORLA_MOCK_PROVIDER;
const START_TIMEOUT_MS = scaled(30_000);

// Resolves {baseUrl ("http://127.0.0.1:<port>/v1"), requests(), script(body), stop()}; the
// program serves until its standard input closes.
export async function startMockProvider() {
  assert.ok(MOCK_PROVIDER, "QUORLA_MOCK_PROVIDER is not set");
  const child = spawn(MOCK_PROVIDER, [], { stdio: ["pipe", "pipe", "inherit"] });
  const baseUrl = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the mock provider gave no address within ${START_TIMEOUT_MS} ms; its output: ${JSON.stringify(out)}`));
    }, START_TIMEOUT_MS);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/v1)\s*$/m);
      if (line) {
        clearTimeout(timer);
        resolve(line[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the mock provider ended with ${code}`));
    });
  });
  const origin = new URL(baseUrl).origin;
  const call = async (path, body) => {
    const response = await fetch(`${origin}${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    assert.equal(response.status, 200, `${path}: HTTP ${response.status}`);
    return response.json();
  };
  return {
    baseUrl,
    // The provider requests so far: [{method, target, body}].
    requests: () => call("/__mock/requests"),
    script: (body) => call("/__mock/script", body),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await ended;
    },
  };
}
