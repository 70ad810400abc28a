import { useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import type { RagReference } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { SESSION_VIEW_HASH } from "../transcript-history/TranscriptHistoryPage";
import { linkMarkers } from "./answer_markers";

const t = ja.rag;

// The session a reference's text was taken from, where it names one.
function sessionOf(reference: RagReference): string | null {
  const source = reference.source;
  if (source.type === "meetingRecord") return source.transcriptId;
  if (source.type === "transcript") return source.transcriptId;
  return null;
}

function ReferenceItem({ id, reference, open, onToggle }: { id: string; reference: RagReference; open: boolean; onToggle(open: boolean): void }) {
  const { ipc } = useServices();
  const { failure, attempt } = useAttempt();
  const source = reference.source;
  const session = sessionOf(reference);
  // A file opens with the system's program for it; a meeting record opens its session as the
  // history page does.
  const openSource =
    source.type === "file"
      ? () => ipc.invoke("plugin:opener|open_path", { path: source.path })
      : session !== null
        ? async () => {
            await ipc.invoke("transcript_restore_transcript_session", { sessionId: session });
            window.location.hash = SESSION_VIEW_HASH;
          }
        : null;
  return (
    <li>
      <details id={id} class="reference" data-source-type={source.type} open={open} onToggle={(e) => onToggle(e.currentTarget.open)}>
        <summary>
          [{reference.rank}] {reference.title}
        </summary>
        {reference.excerpt !== null && <p class="excerpt">{reference.excerpt.text}</p>}
        {openSource !== null && (
          <button type="button" class="open-reference" onClick={() => void attempt(openSource)}>
            {t.openReference}
          </button>
        )}
        <ErrorText id={`${id}-error`} text={failure} />
      </details>
    </li>
  );
}

// An answer's text, its markers as links that reveal the reference they name, and the list of
// its references. Everything from the model is shown as text.
export function AnswerView({ messageId, text, references }: { messageId: number | string; text: string; references: readonly RagReference[] | null }) {
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(new Set());
  const list = useRef<HTMLOListElement>(null);
  const refId = (rank: number) => `ref-${messageId}-${rank}`;
  const toggle = (rank: number, open: boolean) => {
    if (open === revealed.has(rank)) return;
    const next = new Set(revealed);
    if (open) next.add(rank);
    else next.delete(rank);
    setRevealed(next);
  };
  const reveal = (rank: number) => {
    toggle(rank, true);
    const summary = list.current?.querySelector<HTMLElement>(`#${refId(rank)} summary`);
    summary?.focus();
    summary?.scrollIntoView({ block: "nearest" });
  };
  return (
    <>
      <p class="message-text">
        {linkMarkers(text, references).map((part, i) =>
          "marker" in part ? (
            <button key={i} type="button" class="ref-marker" aria-controls={refId(part.marker)} onClick={() => reveal(part.marker)}>
              [{part.marker}]
            </button>
          ) : (
            part.text
          ),
        )}
      </p>
      {references !== null && references.length > 0 && (
        <ol ref={list} class="references plain-list" aria-label={t.references}>
          {references.map((reference) => (
            <ReferenceItem
              key={reference.id}
              id={refId(reference.rank)}
              reference={reference}
              open={revealed.has(reference.rank)}
              onToggle={(open) => toggle(reference.rank, open)}
            />
          ))}
        </ol>
      )}
    </>
  );
}
