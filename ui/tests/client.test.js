import { afterEach, expect, test } from "vitest";
import { getActiveMeetings } from "../src/lib/client.js";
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
