import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vite";

// Scoped-style class names appear on every styled element of the bundle: keep them short.
// Five base-36 characters of the style hash; two different style sheets that would share one
// stop the build instead of silently sharing rules.
const scopeOwners = new Map();
function scopeClass({ hash, css }) {
  const name = `q${hash(css).slice(0, 5)}`;
  const owner = scopeOwners.get(name);
  if (owner !== undefined && owner !== css) throw new Error(`style scope ${name} is taken by another component`);
  scopeOwners.set(name, css);
  return name;
}

export default defineConfig({
  plugins: [svelte({ compilerOptions: { cssHash: scopeClass, discloseVersion: false, runes: true } })],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program embeds every file of dist: no maps, no inlined module preload helper.
    sourcemap: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    include: ["tests/**/*.test.js"],
    environment: "node",
    setupFiles: ["tests/contract_guard.js"],
  },
});
