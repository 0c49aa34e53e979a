import { expect, test } from "vitest";
import { settleInterfaceFont } from "../src/lib/ui_font.js";

// A page whose layout gives each font stack the width of the face it resolves to.
function pageWith(installed) {
  const attributes = new Map();
  const body = new Set();
  const widthOf = (css) => (installed && css.includes('"Segoe UI"') ? 371 : 402);
  const document = {
    documentElement: { setAttribute: (name, value) => attributes.set(name, value) },
    body: { append: (...nodes) => nodes.forEach((node) => body.add(node)) },
    createElement: () => {
      const node = { style: { cssText: "" }, textContent: "" };
      node.remove = () => body.delete(node);
      node.getBoundingClientRect = () => ({ width: body.has(node) ? widthOf(node.style.cssText) : 0 });
      return node;
    },
  };
  return { document, attributes, body };
}

test.each([
  [false, "sans-serif"],
  [true, undefined],
])("Segoe UI installed: %s; the root font named: %s", (installed, named) => {
  const page = pageWith(installed);
  settleInterfaceFont(page.document);
  expect(page.attributes.get("data-ui-font")).toBe(named);
  expect(page.body.size).toBe(0);
});
