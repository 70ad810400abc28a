import assert from "node:assert/strict";
import { test } from "node:test";
import { newestOnly } from "../../../gui/web/src/newest_only";

test("of overlapping reads only the one started last may show its answer, whatever the order of answers", () => {
  const begin = newestOnly();
  const older = begin();
  const newer = begin();
  assert.equal(newer.isNewest(), true);
  assert.equal(older.isNewest(), false, "the older read answered last: dropped");
  const newest = begin();
  assert.equal(newer.isNewest(), false);
  assert.equal(newest.isNewest(), true);
});
