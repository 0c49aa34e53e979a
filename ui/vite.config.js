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

// A returning user's first screen is the dashboard with the diagnostics question over it: their
// chunks (and what they import, and their styles) are fetched with the entry, from the page's
// own links, instead of once the entry has run and asked for them.
const firstScreenModules = ["/src/screens/Dashboard.svelte", "/src/components/DiagnosticsPanel.svelte"];
function preloadFirstScreen() {
  return {
    name: "preload-first-screen",
    transformIndexHtml: {
      order: "post",
      handler(html, { bundle }) {
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((item) => item.type === "chunk");
        const files = new Set();
        const styles = new Set();
        const add = (chunk) => {
          if (!chunk || files.has(chunk.fileName) || chunk.isEntry) return;
          files.add(chunk.fileName);
          for (const css of chunk.viteMetadata?.importedCss ?? []) styles.add(css);
          for (const name of chunk.imports) add(bundle[name]);
        };
        for (const module of firstScreenModules) {
          const chunk = chunks.find((item) => item.facadeModuleId?.endsWith(module));
          if (!chunk) throw new Error(`no chunk for ${module}`);
          add(chunk);
        }
        return [
          ...[...files].map((file) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` }, injectTo: "head" })),
          ...[...styles].map((file) => ({ tag: "link", attrs: { rel: "preload", as: "style", crossorigin: true, href: `/${file}` }, injectTo: "head" })),
        ];
      },
    },
  };
}

export default defineConfig({
  plugins: [svelte({ compilerOptions: { cssHash: scopeClass, discloseVersion: false, runes: true } }), preloadFirstScreen()],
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
