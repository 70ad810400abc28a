import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import type {
  SpeakerV1,
  TranscriptDataEvent,
  TranscriptDataV1,
  TranscriptInstanceKeyView,
  TranscriptProofreadStatusEvent,
  TranscriptVariantTextAddedEvent,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { clockText } from "../../time_text";
import { rowSpeakerId, speakerOf } from "./speakers";
import {
  type FeedState,
  PROOFREAD_STATUS_EVENT,
  type Proofreading,
  rowText,
  TRANSCRIPT_DATA_EVENT,
  TranscriptFeed,
  VARIANT_TEXT_ADDED_EVENT,
} from "./transcript_feed";

const NEW_SPEAKER = "new";

function rowTimes(row: TranscriptDataV1): string {
  const first = row.transcript[0];
  const last = row.transcript[row.transcript.length - 1];
  return first && last ? `${clockText(first.globalStart)}–${clockText(last.globalEnd)}` : "";
}

function ProofreadBadge({ state }: { state: Proofreading | undefined }) {
  if (!state || state.status === "Idle") return null;
  if (state.status === "Streaming") {
    return (
      <span class="badge">
        {ja.transcript.proofreading}
        {state.etaSecs !== null && ` ${ja.transcript.etaSeconds(state.etaSecs)}`}
      </span>
    );
  }
  if (state.status === "Final") return <span class="badge">{ja.transcript.proofread}</span>;
  return <span class="badge badge-error" title={state.message ?? undefined}>{ja.transcript.proofreadError}</span>;
}

function SpeakerChoice(props: {
  row: TranscriptDataV1;
  speakers: SpeakerV1[];
  onChange(speaker: number): Promise<unknown>;
  onAdd(name: string): Promise<unknown>;
}) {
  const current = rowSpeakerId(props.row);
  const speaker = speakerOf(props.speakers, current);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const color = speaker ? `rgb(${speaker.color.r} ${speaker.color.g} ${speaker.color.b})` : "transparent";
  return (
    <span class="speaker-chip" style={{ borderColor: color }}>
      <span class="speaker-name">{speaker?.name ?? ""}</span>
      <select
        aria-label={ja.transcript.changeSpeaker}
        value={adding ? NEW_SPEAKER : String(current ?? "")}
        onChange={(event) => {
          const value = event.currentTarget.value;
          if (value === NEW_SPEAKER) setAdding(true);
          else void props.onChange(Number(value));
        }}
      >
        {current === null && <option value="" />}
        {props.speakers.map((s) => (
          <option key={s.id} value={String(s.id)}>
            {s.name}
          </option>
        ))}
        <option value={NEW_SPEAKER}>{ja.transcript.newSpeaker}</option>
      </select>
      {adding && (
        <form
          class="control"
          onSubmit={(event) => {
            event.preventDefault();
            void props.onAdd(name).then(() => setAdding(false));
          }}
        >
          <input aria-label={ja.transcript.newSpeakerName} value={name} onInput={(event) => setName(event.currentTarget.value)} />
          <button type="submit" disabled={name === ""}>
            {ja.transcript.addSpeaker}
          </button>
          <button type="button" onClick={() => setAdding(false)}>
            {ja.transcript.cancel}
          </button>
        </form>
      )}
    </span>
  );
}

function RowText({ text, onSave }: { text: string; onSave(text: string): Promise<unknown> }) {
  const [draft, setDraft] = useState<string | null>(null);
  if (draft === null) {
    return (
      <span class="row-text">
        <span class="text">{text}</span>{" "}
        <button type="button" class="edit-row" onClick={() => setDraft(text)}>
          {ja.transcript.edit}
        </button>
      </span>
    );
  }
  return (
    <form
      class="row-text"
      onSubmit={(event) => {
        event.preventDefault();
        void onSave(draft).then(() => setDraft(null));
      }}
    >
      <textarea aria-label={ja.transcript.text} value={draft} onInput={(event) => setDraft(event.currentTarget.value)} />
      <button type="submit" class="save-row">
        {ja.transcript.save}
      </button>
      <button type="button" onClick={() => setDraft(null)}>
        {ja.transcript.cancel}
      </button>
    </form>
  );
}

// The live transcript of one instance with its speakers. Rows are announced politely as they
// arrive; the list scrolls with new rows only while the reader is at its bottom.
export function TranscriptView(props: { instanceKey: TranscriptInstanceKeyView; speakers: SpeakerV1[]; onSpeakersChanged(): void }) {
  const { ipc } = useServices();
  const key = props.instanceKey;
  const [state, setState] = useState<FeedState | null>(null);
  const { failure, attempt } = useAttempt();
  const feed = useMemo(() => new TranscriptFeed(ipc, key, setState), [ipc, key.idx, key.version]);
  useEvent(TRANSCRIPT_DATA_EVENT, ({ payload }) => feed.onData(payload as TranscriptDataEvent));
  useEvent(VARIANT_TEXT_ADDED_EVENT, ({ payload }) => feed.onVariant(payload as TranscriptVariantTextAddedEvent));
  useEvent(PROOFREAD_STATUS_EVENT, ({ payload }) => feed.onProofreadStatus(payload as TranscriptProofreadStatusEvent));
  useEffect(() => void feed.reload(), [feed]);

  const list = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  useLayoutEffect(() => {
    const element = list.current;
    if (element && atBottom.current) element.scrollTop = element.scrollHeight;
  }, [state?.rows.length]);

  const changeSpeaker = (row: TranscriptDataV1, speaker: number) =>
    attempt(async () => {
      await ipc.invoke("transcript_instance_change_speaker", { key, id: row.id, speaker });
      await feed.reload();
    });
  const addSpeaker = (row: TranscriptDataV1, name: string) =>
    attempt(async () => {
      await ipc.invoke("transcript_instance_add_speaker", { key, transcriptionId: row.id, name });
      props.onSpeakersChanged();
      await feed.reload();
    });

  const rows = state?.rows ?? [];
  return (
    <section aria-labelledby="transcript-title" class="transcript">
      <h2 id="transcript-title">{ja.transcript.transcriptTitle}</h2>
      <ErrorText id="transcript-error" text={failure ?? state?.error ?? null} />
      <div
        class="transcript-scroll"
        ref={list}
        onScroll={(event) => {
          const element = event.currentTarget;
          atBottom.current = element.scrollTop + element.clientHeight >= element.scrollHeight - 8;
        }}
      >
        {state !== null && rows.length === 0 && <p>{ja.transcript.noRows}</p>}
        <ol id="transcript-rows" aria-live="polite" aria-relevant="additions">
          {rows.map((row) => {
            const translation = state?.translations.get(row.id);
            return (
              <li key={row.id} class="transcript-row" data-id={String(row.id)} data-speaker={String(rowSpeakerId(row) ?? "")}>
                <span class="row-time">{rowTimes(row)}</span>
                <SpeakerChoice
                  row={row}
                  speakers={props.speakers}
                  onChange={(speaker) => changeSpeaker(row, speaker)}
                  onAdd={(name) => addSpeaker(row, name)}
                />
                <RowText text={state ? rowText(state, row) : ""} onSave={(text) => attempt(() => feed.setManualText(row, text))} />
                <ProofreadBadge state={state?.proofreading.get(row.id)} />
                {translation && (
                  <span class="row-translation" data-status={translation.status}>
                    {translation.status === "Error" && translation.text === "" ? ja.transcript.translationFailed : translation.text}
                  </span>
                )}
              </li>
            );
          })}
        </ol>
      </div>
    </section>
  );
}
