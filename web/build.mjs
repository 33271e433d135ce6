// Makes the finished page: one index.html with the stylesheet and the
// bundled script inside it. mosquitto's http_dir sends no Content-Type, and
// browsers run no module script (nor a separate stylesheet, in standards
// mode) without one; an inline classic script needs none.
//
//   node build.mjs --modules DIR/node_modules --out DIR
import { readFile, mkdir, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const modules = path.resolve(option("--modules", path.join(here, "node_modules")));
const out = path.resolve(option("--out", path.join(here, "dist")));

const esbuild = createRequire(path.join(modules, "package.json"))("esbuild");
const bundle = await esbuild.build({
  entryPoints: [path.join(here, "src", "main.js")],
  bundle: true,
  format: "iife",
  platform: "browser",
  target: ["es2020"],
  minify: true,
  nodePaths: [modules],
  write: false,
  legalComments: "inline",
  logLevel: "warning",
});
const css = await esbuild.transform(await readFile(path.join(here, "src", "style.css"), "utf8"), {
  loader: "css",
  minify: true,
});
// Inside a <script> element, "</script" would end it early.
const script = bundle.outputFiles[0].text.replace(/<\/(script)/gi, "<\\/$1");
const template = await readFile(path.join(here, "src", "index.html"), "utf8");
const page = template
  .replace("<!-- style -->", () => `<style>${css.code}</style>`)
  .replace("<!-- script -->", () => `<script>${script}</script>`);
await mkdir(out, { recursive: true });
await writeFile(path.join(out, "index.html"), page);
