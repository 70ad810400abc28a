import type { RagReference } from "../../generated/bindings";

// A piece of an answer: plain text, or a marker "<<ref:N>>" naming the answer's reference N.
export type AnswerPart = { text: string } | { marker: number; reference: RagReference };

const MARKER = /<<ref:(\d+)>>/g;

// Splits an answer at its reference markers. A marker whose number the answer has no reference
// for stays in the text as it was written.
export function linkMarkers(text: string, references: readonly RagReference[] | null): AnswerPart[] {
  const parts: AnswerPart[] = [];
  let pending = "";
  let from = 0;
  for (const match of text.matchAll(MARKER)) {
    const n = Number(match[1]);
    const reference = references?.find((r) => r.rank === n);
    pending += text.slice(from, match.index);
    from = match.index + match[0].length;
    if (reference === undefined) {
      pending += match[0];
      continue;
    }
    if (pending !== "") parts.push({ text: pending });
    pending = "";
    parts.push({ marker: n, reference });
  }
  pending += text.slice(from);
  if (pending !== "") parts.push({ text: pending });
  return parts;
}

// The text without its reference markers, for a one-line preview where they cannot be shown.
export function withoutMarkers(text: string): string {
  return text.replace(MARKER, "").replace(/[ \t]{2,}/g, " ").trim();
}

// The end of a text that may begin a marker: "<", "<<r" … "<<ref:12>".
const BEGUN_MARKER = /<(?:<(?:r(?:e(?:f(?::\d*>?)?)?)?)?)?$/;

// An answer as it streams in: its references come only with its end, so its markers, and one
// only begun at its end, are left out until then; no "<<ref" shows for a moment.
export function streamingText(text: string): string {
  return text.replace(MARKER, "").replace(BEGUN_MARKER, "");
}
