// The chosen appearance: "system", "light" or "dark", kept in local storage and applied as the
// root element's data-theme ("light" or "dark", never "system").
import { get, writable } from "svelte/store";

export const THEME_KEY = "velmo-quint.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export const theme = writable("system");

export function resolveTheme(choice, prefersDark) {
  if (choice === "light" || choice === "dark") return choice;
  return prefersDark ? "dark" : "light";
}

function prefersDark() {
  return Boolean(globalThis.matchMedia?.(DARK_QUERY).matches);
}

function apply(choice) {
  document.documentElement.setAttribute("data-theme", resolveTheme(choice, prefersDark()));
}

export function setTheme(choice) {
  theme.set(choice);
  try {
    localStorage.setItem(THEME_KEY, choice);
  } catch {
    // Without storage the choice lasts for this page only.
  }
  apply(choice);
}

// Reads the stored choice (anything but "light" or "dark" becomes "system" and is written
// back) and follows the system appearance while the choice is "system". Returns the stop
// function.
export function startTheme() {
  const query = globalThis.matchMedia?.(DARK_QUERY);
  let stored = null;
  try {
    stored = localStorage.getItem(THEME_KEY);
  } catch {
    // Unreadable storage: follow the system.
  }
  setTheme(stored === "light" || stored === "dark" ? stored : "system");
  let choice = get(theme);
  const unsubscribe = theme.subscribe((value) => (choice = value));
  const onChange = () => apply(choice);
  query?.addEventListener?.("change", onChange);
  return () => {
    unsubscribe();
    query?.removeEventListener?.("change", onChange);
  };
}
