// Fails when a built asset is over its size budget, naming each file's size and budget.
//
//   node check_sizes.mjs <output directory of build.mjs>
import { stat } from "node:fs/promises";
import { join } from "node:path";

const BUDGETS = { "app.js": 121_000, "app.css": 25_000 };

const dir = process.argv[2];
let over = false;
for (const [name, budget] of Object.entries(BUDGETS)) {
  const { size } = await stat(join(dir, name));
  const verdict = size > budget ? "over budget" : "ok";
  if (size > budget) over = true;
  console.log(`${name}: ${size} bytes (budget ${budget} bytes) ${verdict}`);
}
process.exit(over ? 1 : 0);
