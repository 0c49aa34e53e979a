// What a click inside a rendered summary means. The window itself never follows a link: a
// transcript citation is resolved by the detail, a web link goes to the default browser, and
// anything else does nothing.
const CITATION_PREFIX = "#segment-";
export const UNOPENABLE_LINK = "This link can’t be opened: it is not a full web address.";

// {kind: "none"} (no link: leave the click alone), {kind: "citation", segmentId},
// {kind: "web", url} (normalised), {kind: "ignored"} (another scheme) or {kind: "invalid",
// error} (not an absolute URL, such as a link relative to a page the summary never had).
export function summaryLinkAction(target) {
  const link = target && typeof target.closest === "function" ? target.closest("a") : null;
  if (!link) return { kind: "none" };
  const href = link.getAttribute("href") ?? "";
  if (href.startsWith(CITATION_PREFIX)) return { kind: "citation", segmentId: href.slice(CITATION_PREFIX.length) };
  let url;
  try {
    url = new URL(href);
  } catch {
    return { kind: "invalid", error: UNOPENABLE_LINK };
  }
  if (url.protocol === "https:" || url.protocol === "http:") return { kind: "web", url: url.href };
  return { kind: "ignored" };
}
