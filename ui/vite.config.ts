import { defineConfig } from "vite";

// The window embeds this output and the program is rebuilt with it, so asset names carry no hashes:
// one fixed name per file keeps the embedding list stable.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  publicDir: process.env.KIVO_ART_DIR || ".art",
  base: "/",
  build: {
    target: "es2020",
    outDir: process.env.KIVO_PAGE_OUT || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/page.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (info: { name?: string }) => (info.name?.endsWith(".css") ? "assets/page.css" : "assets/[name][extname]"),
      },
    },
  },
  test: { environment: "node", include: ["tests/**/*.test.ts"] },
} as never);
