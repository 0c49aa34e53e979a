import { get } from "svelte/store";
import { beforeEach, expect, test } from "vitest";
import { THEME_KEY, resolveTheme, setTheme, startTheme, theme } from "../src/lib/stores/theme.js";
import { MemoryStorage } from "./support.js";

let root;
let media;

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
  root = new Map();
  globalThis.document = { documentElement: { setAttribute: (k, v) => root.set(k, v) } };
  media = { matches: false, listeners: new Set() };
  media.addEventListener = (_, f) => media.listeners.add(f);
  media.removeEventListener = (_, f) => media.listeners.delete(f);
  globalThis.matchMedia = () => media;
});

const systemTurns = (dark) => {
  media.matches = dark;
  for (const f of media.listeners) f();
};

test.each([
  ["light", true, "light"],
  ["dark", false, "dark"],
  ["system", true, "dark"],
  ["bogus", false, "light"],
])("resolveTheme(%s, prefers dark %s) is %s", (choice, dark, want) => expect(resolveTheme(choice, dark)).toBe(want));

test.each([[null], ["bogus"], ["system"]])("a stored %j starts as system and is written back", (stored) => {
  if (stored !== null) localStorage.setItem(THEME_KEY, stored);
  const stop = startTheme();
  expect(get(theme)).toBe("system");
  expect(localStorage.getItem(THEME_KEY)).toBe("system");
  systemTurns(true);
  expect(root.get("data-theme")).toBe("dark");
  stop();
  expect(media.listeners.size).toBe(0);
});

test("a chosen theme ignores the system and persists", () => {
  localStorage.setItem(THEME_KEY, "dark");
  const stop = startTheme();
  expect(root.get("data-theme")).toBe("dark");
  setTheme("light");
  systemTurns(true);
  expect(root.get("data-theme")).toBe("light");
  expect(localStorage.getItem(THEME_KEY)).toBe("light");
  stop();
});

test("without storage the choice still applies to the page", () => {
  localStorage.setItem = () => {
    throw new Error("quota");
  };
  setTheme("dark");
  expect(get(theme)).toBe("dark");
  expect(root.get("data-theme")).toBe("dark");
});
