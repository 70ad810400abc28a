import assert from "node:assert/strict";
import { test } from "node:test";
import { isUnfinished, markUnfinished } from "../../../gui/web/src/pages/transcript/unfinished_sessions";

class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

test("a session reopened unfinished is remembered by its key alone, and unreadable storage forgets", () => {
  const storage = new MemoryStorage();
  const reopened = { idx: 2, version: 5 };
  assert.equal(isUnfinished(storage, reopened), false);
  markUnfinished(storage, reopened);
  markUnfinished(storage, reopened);
  assert.equal(isUnfinished(storage, { idx: 2, version: 5 }), true);
  // The same slot reused by a later session is another key.
  assert.equal(isUnfinished(storage, { idx: 2, version: 6 }), false);
  assert.equal(storage.items.size, 1);

  storage.setItem("razuvod.unfinished-sessions", "{not json");
  assert.equal(isUnfinished(storage, reopened), false);
  markUnfinished(storage, reopened);
  assert.equal(isUnfinished(storage, reopened), true);
});
