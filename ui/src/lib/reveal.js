// A message about something the user just did, shown where it may be out of sight (the top of
// a long screen): each time its text changes to a non-empty one, it is scrolled into view, and
// with `focus` it takes the focus too, so a screen reader reads it where the user now is. The
// element needs tabindex="-1" to take the focus.
export function reveal(node, { text = "", focus = false } = {}) {
  let shown = "";
  const show = (next) => {
    const value = next?.text ?? "";
    if (value && value !== shown) {
      node.scrollIntoView?.({ block: "nearest" });
      if (next.focus) node.focus?.({ preventScroll: true });
    }
    shown = value;
  };
  show({ text, focus });
  return { update: show };
}
