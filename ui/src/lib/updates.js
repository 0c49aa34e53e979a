// The "App updates" block: the running version and a check the user asks for; never automatic.
import * as client from "./client.js";
import { appVersion } from "./shell.js";

export class UpdatesModel {
  version = "";
  status = null;
  checking = false;
  opening = false;
  error = "";
  #onChange;

  constructor({ onChange = () => {} } = {}) {
    this.#onChange = onChange;
  }

  async start() {
    try {
      const answer = await appVersion();
      if (!this.version && answer) {
        this.version = String(answer);
        this.#onChange(this);
      }
    } catch {
      // The version line stays hidden until a check answers.
    }
  }

  async check() {
    if (this.checking || this.opening) return;
    this.checking = true;
    this.status = null;
    this.error = "";
    this.#onChange(this);
    try {
      const answer = await client.checkForUpdates();
      this.version = answer?.current_version ?? this.version;
      this.status = answer;
    } catch (error) {
      this.error = typeof error === "string" ? error : "Could not check for updates. Try again.";
    }
    this.checking = false;
    this.#onChange(this);
  }

  get downloadUrl() {
    return this.status?.status === "update_available" ? (this.status.download_url ?? "") : "";
  }

  async openDownload() {
    const url = this.downloadUrl;
    if (this.opening || this.checking || !url) return;
    this.opening = true;
    this.error = "";
    this.#onChange(this);
    try {
      await client.openUpdateDownload(url);
    } catch (error) {
      this.error = typeof error === "string" ? error : "Could not open the download page.";
    }
    this.opening = false;
    this.#onChange(this);
  }
}

// A version as the panel shows it: a manifest may name anything, so control characters and
// separators are dropped and a long one is cut, so that the line stays a line.
const VERSION_SHOWN = 40;
export function shownVersion(version) {
  const clean = Array.from(String(version ?? "").replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/gu, ""));
  return clean.length > VERSION_SHOWN ? `${clean.slice(0, VERSION_SHOWN).join("")}…` : clean.join("");
}

// The one line of the status area.
export function updateLine(status, checking) {
  if (checking) return "Checking for updates…";
  switch (status?.status) {
    case "update_available":
      return `Quorla ${shownVersion(status.available_version)} is available.`;
    case "up_to_date":
      return "Quorla is up to date.";
    case "unconfigured":
      return "Update checks are unavailable in this build.";
    default:
      return "";
  }
}
