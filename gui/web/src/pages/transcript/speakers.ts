import type { SQLColor, SpeakerV1, TranscriptDataV1 } from "../../generated/bindings";

// The row's speaker: the candidate with the highest probability, none when it has none.
export function rowSpeakerId(row: TranscriptDataV1): number | null {
  let best: { speakerId: number; prob: number } | null = null;
  for (const candidate of row.speaker) if (best === null || candidate.prob > best.prob) best = candidate;
  return best?.speakerId ?? null;
}

export function speakerOf(speakers: readonly SpeakerV1[], id: number | null): SpeakerV1 | undefined {
  return id === null ? undefined : speakers.find((s) => s.id === id);
}

function hex(value: number): string {
  return Math.min(Math.max(Math.round(value), 0), 255).toString(16).padStart(2, "0");
}

// "#rrggbb" for a colour input; the opacity is not shown.
export function colorHex(color: SQLColor): string {
  return `#${hex(color.r)}${hex(color.g)}${hex(color.b)}`;
}

export function colorFromHex(text: string, alpha = 255): SQLColor {
  const value = Number.parseInt(text.slice(1), 16);
  return { r: (value >> 16) & 255, g: (value >> 8) & 255, b: value & 255, a: alpha };
}
