import { words } from "./platform_words.js";

// The help text of both diagnostics forms.
export const diagnosticsReportText = `Reports contain the Quorla build, ${words.systemName} version, processor architecture, operation outcomes and limited crash stack information. Turning sharing off clears unsent reports.`;
