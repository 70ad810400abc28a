import { errorText } from "../../error_text";
import type {
  ProofreadStatus,
  TextVariantType,
  TranscriptDataEvent,
  TranscriptDataV1,
  TranscriptInstanceKeyView,
  TranscriptProofreadStatusEvent,
  TranscriptTextVariantV1,
  TranscriptVariantTextAddedEvent,
  TranslationStatus,
} from "../../generated/bindings";
import type { Ipc } from "../../ipc";
import { durationSeconds } from "../../time_text";

export const TRANSCRIPT_DATA_EVENT = "transcript-data-event";
export const VARIANT_TEXT_ADDED_EVENT = "transcript-variant-text-added-event";
export const PROOFREAD_STATUS_EVENT = "transcript-proofread-status-event";
export const PROOFREAD_DIFF_EVENT = "transcript-proofread-diff-event";

export function sameKey(a: TranscriptInstanceKeyView | null, b: TranscriptInstanceKeyView | null): boolean {
  return a !== null && b !== null && a.idx === b.idx && a.version === b.version;
}

export interface Translation {
  text: string;
  status: TranslationStatus;
}

export interface Proofreading {
  status: ProofreadStatus;
  // Seconds until the proofreading is expected to end, when the back-end estimates it.
  etaSecs: number | null;
  message: string | null;
}

export interface FeedState {
  rows: TranscriptDataV1[];
  // Per transcription id: the user's own text and the proofread text.
  manual: ReadonlyMap<number, string>;
  proofread: ReadonlyMap<number, string>;
  translations: ReadonlyMap<number, Translation>;
  proofreading: ReadonlyMap<number, Proofreading>;
  error: string | null;
}

// The text a row shows: the user's own, else the proofread one, else what was recognised.
export function rowText(state: FeedState, row: TranscriptDataV1): string {
  return state.manual.get(row.id) ?? state.proofread.get(row.id) ?? row.transcript.map((s) => s.text).join("");
}

// A translation after one event: Reset empties it; Streaming carries the whole partial
// translation so far, Final the finished one and Error what is left of a failed one (nothing
// of one cut by its bound), so all three replace the text.
export function nextTranslation(current: Translation | undefined, status: TranslationStatus, text: string): Translation {
  if (status === "Reset") return { text: "", status };
  if (status === "Streaming" || status === "Final" || status === "Error") return { text, status };
  return { text: current?.text ?? "", status };
}

function variantMap(pairs: [number, TranscriptTextVariantV1][]): Map<number, string> {
  return new Map(pairs.map(([id, variant]) => [id, variant.text]));
}

// The live transcript of one instance: loaded whole on start, then grown by its events. A data
// event whose "length" is not one more than the rows held, or that re-assigned earlier rows'
// speakers, means rows are missing or stale: the whole transcript is read again. Reloads do not
// overlap; events seen during one are checked against its result, so each gap costs one reload.
// A change the page makes (a speaker, a text) may postdate a running reload's read, so it asks
// for a read that starts after it.
export class TranscriptFeed {
  private current: FeedState = {
    rows: [],
    manual: new Map(),
    proofread: new Map(),
    translations: new Map(),
    proofreading: new Map(),
    error: null,
  };
  private loading: Promise<void> | null = null;
  // Seen while a reload ran: the longest "length" and whether rows were changed, by an event
  // or by the page.
  private longestSeen = 0;
  private changedSeen = false;

  constructor(
    private readonly ipc: Ipc,
    private readonly key: TranscriptInstanceKeyView,
    private readonly onChange: (state: FeedState) => void,
  ) {}

  get state(): FeedState {
    return this.current;
  }

  // Reads the transcript and its texts in a read that starts after this call: a running reload
  // is followed by one more, which settles the answer.
  reload(): Promise<void> {
    const running = this.loading;
    if (!running) return this.load();
    this.changedSeen = true;
    return running.then(() => this.loading ?? this.load());
  }

  private load(): Promise<void> {
    this.longestSeen = 0;
    this.changedSeen = false;
    this.loading = this.readAll().finally(() => {
      this.loading = null;
      if (this.changedSeen || this.current.rows.length < this.longestSeen) void this.load();
    });
    return this.loading;
  }

  onData(payload: TranscriptDataEvent): void {
    if (!sameKey(payload.key, this.key)) return;
    const changed = payload.changedTranscriptIds.length > 0;
    if (this.loading) {
      this.longestSeen = Math.max(this.longestSeen, payload.length);
      this.changedSeen ||= changed;
      return;
    }
    if (payload.length === this.current.rows.length + 1 && !changed) {
      this.set({ ...this.current, rows: [...this.current.rows, payload.data] });
      return;
    }
    void this.load();
  }

  onVariant(payload: TranscriptVariantTextAddedEvent): void {
    if (!sameKey(payload.instanceKey, this.key) || payload.variant.type !== "translate") return;
    const translations = new Map(this.current.translations);
    const id = payload.transcriptionId;
    translations.set(id, nextTranslation(translations.get(id), payload.status, payload.variant.text));
    this.set({ ...this.current, translations });
  }

  onProofreadStatus(payload: TranscriptProofreadStatusEvent): void {
    if (!sameKey(payload.instanceKey, this.key)) return;
    const proofreading = new Map(this.current.proofreading);
    const eta = payload.etaMs === null ? null : Math.ceil(durationSeconds(payload.etaMs));
    proofreading.set(payload.transcriptionId, { status: payload.status, etaSecs: eta, message: payload.message });
    this.set({ ...this.current, proofreading });
    // The proofread text is stored once the row's proofreading is final.
    if (payload.status === "Final") void this.reloadVariants(["proofread"]);
  }

  // A row's text as the user typed it, kept as the row's manual variant; shown at once, then
  // read back, as a reload running meanwhile may have read the texts before it was stored.
  async setManualText(row: TranscriptDataV1, text: string): Promise<void> {
    const variant: TranscriptTextVariantV1 = {
      type: "manual",
      lang: row.lang ?? "Unknown",
      text,
      modelName: null,
      modelVersion: null,
    };
    await this.ipc.invoke("transcript_instance_transcription_set_text_variant", {
      key: this.key,
      transcriptionId: row.id,
      variant,
    });
    const manual = new Map(this.current.manual);
    manual.set(row.id, text);
    this.set({ ...this.current, manual });
    await this.reload();
  }

  private async readAll(): Promise<void> {
    try {
      const rows = (await this.ipc.invoke("transcript_instance_get_all_transcript_data", { key: this.key })) as TranscriptDataV1[];
      this.set({ ...this.current, rows, error: null });
      await this.reloadVariants(["manual", "proofread", "translate"]);
    } catch (rejection) {
      this.set({ ...this.current, error: errorText(rejection) });
    }
  }

  private async reloadVariants(types: TextVariantType[]): Promise<void> {
    try {
      const loaded = new Map<TextVariantType, [number, TranscriptTextVariantV1][]>();
      for (const textType of types) {
        loaded.set(
          textType,
          (await this.ipc.invoke("transcript_instance_get_all_text_variants", { key: this.key, textType })) as [
            number,
            TranscriptTextVariantV1,
          ][],
        );
      }
      // Built from the state after the reads, so translations streamed meanwhile are kept.
      const next = { ...this.current };
      const manual = loaded.get("manual");
      const proofread = loaded.get("proofread");
      const translated = loaded.get("translate");
      if (manual) next.manual = variantMap(manual);
      if (proofread) next.proofread = variantMap(proofread);
      if (translated) {
        const translations = new Map(next.translations);
        for (const [id, variant] of translated) {
          if (!translations.has(id)) translations.set(id, { text: variant.text, status: "Final" });
        }
        next.translations = translations;
      }
      this.set(next);
    } catch (rejection) {
      this.set({ ...this.current, error: errorText(rejection) });
    }
  }

  private set(state: FeedState): void {
    this.current = state;
    this.onChange(state);
  }
}
