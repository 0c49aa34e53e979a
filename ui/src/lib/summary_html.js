// A stored summary's Markdown as HTML that is safe to put into the page. Loaded as a chunk of
// its own: the parser and the sanitizer are the largest scripts of the interface.
import DOMPurify from "dompurify";
import { marked } from "marked";

const SANITIZE = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ["img", "style", "form", "input", "button", "video", "audio"],
  FORBID_ATTR: ["style"],
};

export function renderSummaryHtml(markdown) {
  if (!markdown) return "";
  const html = marked.parse(String(markdown), { gfm: true, async: false });
  return DOMPurify.sanitize(html, SANITIZE);
}
