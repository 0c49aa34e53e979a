import { afterEach, expect, test } from "vitest";
import { getActiveMeetings, updateSettings } from "../src/lib/client.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

test("a core without meeting detection has no meetings; any other failure still reaches the caller", async () => {
  const cases = [
    [() => ["Zoom", "Teams"], ["Zoom", "Teams"]],
    [() => Promise.reject("get_active_meetings is not available yet"), []],
  ];
  for (const [answer, want] of cases) {
    scriptedCore({ get_active_meetings: answer });
    expect(await getActiveMeetings()).toEqual(want);
  }
  scriptedCore({ get_active_meetings: () => Promise.reject("Window list unavailable") });
  await expect(getActiveMeetings()).rejects.toBe("Window list unavailable");
  scriptedCore({ get_active_meetings: () => Promise.reject("start_recording is not available yet") });
  await expect(getActiveMeetings()).rejects.toBe("start_recording is not available yet");
});

test("settings saves run one at a time and a waiting save sends only the newest record", async () => {
  const pending = [];
  const { calls } = scriptedCore({
    update_settings: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
  });
  const first = updateSettings({ language: "en" });
  const second = updateSettings({ language: "de" });
  const third = updateSettings({ language: "fr" });
  await Promise.resolve();
  expect(calls.map(([, args]) => args.settings.language)).toEqual(["en"]);

  pending[0].resolve(null);
  await expect(first).resolves.toBeNull();
  await new Promise((tick) => setTimeout(tick, 0));
  expect(calls.map(([, args]) => args.settings.language)).toEqual(["en", "fr"]);

  pending[1].reject("Failed to update settings: disk I/O error");
  await expect(second).rejects.toBe("Failed to update settings: disk I/O error");
  await expect(third).rejects.toBe("Failed to update settings: disk I/O error");

  // A failed save does not block the next one.
  const fourth = updateSettings({ language: "auto" });
  await new Promise((tick) => setTimeout(tick, 0));
  pending[2].resolve(null);
  await expect(fourth).resolves.toBeNull();
  expect(calls.map(([, args]) => args.settings.language)).toEqual(["en", "fr", "auto"]);
});
