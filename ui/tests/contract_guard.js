// Fails a test whose code sent the scripted core a command or key the contract does not have.
import { afterEach, expect } from "vitest";
import { refusals } from "./support.js";

afterEach(() => {
  const seen = refusals.splice(0);
  expect(seen, "commands the core would refuse").toEqual([]);
});
