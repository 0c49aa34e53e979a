// The interface's font is "Segoe UI" where the desktop has it and the desktop's sans-serif face
// otherwise. The browser looks a family up again for every size and weight it draws, and a family
// the desktop lacks costs a full failed match each time; so the page checks once, before its
// first screen is laid out, and where the family is missing names only sans-serif, which draws
// the same face.
const SAMPLE = "Record a conversation and get a transcript 0123456789";

export function settleInterfaceFont(document) {
  const probe = (family) => {
    const span = document.createElement("span");
    span.style.cssText = `position:absolute;visibility:hidden;white-space:nowrap;font:400 14px ${family}`;
    span.textContent = SAMPLE;
    return span;
  };
  const named = probe('"Segoe UI", sans-serif');
  const fallback = probe("sans-serif");
  document.body.append(named, fallback);
  const missing = named.getBoundingClientRect().width === fallback.getBoundingClientRect().width;
  named.remove();
  fallback.remove();
  if (missing) document.documentElement.setAttribute("data-ui-font", "sans-serif");
}
