import assert from "node:assert/strict";
import { test } from "node:test";
import { errorText } from "../../../gui/web/src/error_text";

test("every rejection form becomes its one text, unchanged", () => {
  const cases: [string, unknown, string][] = [
    [
      "CommandError",
      { type: "FeatureNotEnabled", message: "setup_state: recording control is not built yet" },
      "setup_state: recording control is not built yet",
    ],
    ["decoding error", "invalid type: string \"a\", expected usize", "invalid type: string \"a\", expected usize"],
    ["thrown Error of the shim", new Error("channel closed"), "channel closed"],
    ["empty message kept", { type: "Io", message: "" }, ""],
    ["object without a message", { type: "Io" }, '{"type":"Io"}'],
    ["null", null, "null"],
  ];
  for (const [name, rejection, text] of cases) assert.equal(errorText(rejection), text, name);
});
