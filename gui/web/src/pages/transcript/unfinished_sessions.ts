import type { TranscriptInstanceKeyView } from "../../generated/bindings";

// The sessions reopened from the history whose recording never finished: the application ended
// while it ran. Kept in the tab's session storage, so a reloaded page still says so.
const STORAGE_KEY = "razuvod.unfinished-sessions";

type KeyStore = Pick<Storage, "getItem" | "setItem">;

function keyText(key: TranscriptInstanceKeyView): string {
  return `${key.idx}:${key.version}`;
}

function marked(storage: KeyStore): string[] {
  try {
    const stored: unknown = JSON.parse(storage.getItem(STORAGE_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === "string") : [];
  } catch {
    return [];
  }
}

export function markUnfinished(storage: KeyStore, key: TranscriptInstanceKeyView): void {
  const keys = marked(storage);
  if (!keys.includes(keyText(key))) storage.setItem(STORAGE_KEY, JSON.stringify([...keys, keyText(key)]));
}

export function isUnfinished(storage: KeyStore, key: TranscriptInstanceKeyView): boolean {
  return marked(storage).includes(keyText(key));
}
