// Runs the page's unit tests under `node --test`: each test file in tests/web/unit is bundled
// with the sources it imports into <output directory> first, as Node.js does not read TypeScript.
//
//   node run_unit_tests.mjs <output directory>
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { readdir, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const testsDir = join(here, "../../tests/web/unit");
const out = process.argv[2];
if (!out) {
  console.error("usage: node run_unit_tests.mjs <output directory>");
  process.exit(2);
}

const tests = (await readdir(testsDir)).filter((name) => name.endsWith(".test.ts")).sort();
await rm(out, { recursive: true, force: true });
await build({
  entryPoints: tests.map((name) => join(testsDir, name)),
  outdir: out,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  jsx: "automatic",
  jsxImportSource: "preact",
  nodePaths: [join(here, "node_modules")],
  loader: { ".css": "empty" },
  logLevel: "warning",
});
const files = tests.map((name) => join(out, name.replace(/\.ts$/, ".mjs")));
const run = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
