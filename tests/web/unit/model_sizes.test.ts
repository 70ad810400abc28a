import assert from "node:assert/strict";
import { test } from "node:test";
import { sizeText } from "../../../gui/web/src/pages/ai-models/model_labels";

test("sizes read in whole MB and below, with one decimal from GB, moving up a unit when they round to 1000", () => {
  const cases: [number, string][] = [
    [0, "0 B"],
    [149, "149 B"],
    [45_754, "46 KB"],
    [75_000_000, "75 MB"],
    [614_881_553, "615 MB"],
    [999_400_000, "999 MB"],
    [999_600_000, "1.0 GB"],
    [1_081_140_203, "1.1 GB"],
    [1_500_000_000, "1.5 GB"],
    [23_756_485_536, "23.8 GB"],
    [999_960_000_000, "1.0 TB"],
  ];
  for (const [bytes, text] of cases) assert.equal(sizeText(bytes), text, String(bytes));
});
