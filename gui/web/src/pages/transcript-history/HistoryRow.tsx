import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { TranscriptHistoryEntryView } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { dateTimeText } from "../../time_text";
import { durationText } from "./statistics_text";

const t = ja.history;

export interface RowActions {
  open(entry: TranscriptHistoryEntryView): void;
  rename(entry: TranscriptHistoryEntryView, title: string): Promise<boolean>;
  openFolder(entry: TranscriptHistoryEntryView): void;
  regenerateSummary(entry: TranscriptHistoryEntryView): void;
  askDelete(entry: TranscriptHistoryEntryView): void;
}

function duration(seconds: number | null): string {
  return seconds === null ? "" : durationText(seconds);
}

function size(bytes: number | null): string {
  if (bytes === null) return "";
  return bytes < 1024 * 1024 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function localTime(rfc3339: string | null): string {
  return rfc3339 === null ? "" : dateTimeText(rfc3339);
}

// The title, or while renaming a field that saves on Enter and cancels on Escape.
function Title({ entry, onRename }: { entry: TranscriptHistoryEntryView; onRename(title: string): Promise<boolean> }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(entry.title);
  const input = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  // Selected as the field appears, before a keystroke can reach it: a selection made after the
  // first keystroke would let the second replace it.
  useLayoutEffect(() => {
    if (editing) input.current?.select();
  }, [editing]);
  const stop = () => {
    setEditing(false);
    // The focus returns to the control that began the renaming.
    setTimeout(() => button.current?.focus(), 0);
  };
  if (!editing) {
    return (
      <>
        <span class="history-title">{entry.title}</span>{" "}
        <button
          ref={button}
          type="button"
          class="rename"
          aria-label={`${t.rename}: ${entry.title}`}
          onClick={() => {
            setValue(entry.title);
            setEditing(true);
          }}
        >
          {t.rename}
        </button>
      </>
    );
  }
  return (
    <input
      ref={input}
      class="rename-title"
      aria-label={`${t.rename}: ${entry.title}`}
      title={t.renameHint}
      value={value}
      onInput={(e) => setValue(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          stop();
        } else if (e.key === "Enter") {
          e.preventDefault();
          // The field's own text: a render for the last keystroke may not have happened yet.
          void onRename(e.currentTarget.value).then((saved) => saved && stop());
        }
      }}
    />
  );
}

export function HistoryRow({ entry, actions }: { entry: TranscriptHistoryEntryView; actions: RowActions }) {
  const reasonId = `not-restorable-${entry.sessionId}`;
  return (
    <tr class="history-row" data-session-id={entry.sessionId}>
      <td>
        <Title entry={entry} onRename={(title) => actions.rename(entry, title)} />
        {entry.description && <p class="history-description">{entry.description}</p>}
      </td>
      <td class="history-created">{localTime(entry.createdAt)}</td>
      <td class="history-duration">{duration(entry.durationSeconds)}</td>
      <td class="history-speakers">{entry.speakerCount}</td>
      <td class="history-segments">{entry.segmentCount ?? ""}</td>
      <td class="history-size">{size(entry.fileSizeBytes)}</td>
      <td class="history-state">{entry.isFinished ? t.finished : t.unfinished}</td>
      <td class="history-participants">{entry.participants.join("、")}</td>
      <td class="history-tags">{entry.tags.join("、")}</td>
      <td class="history-actions">
        <button
          type="button"
          class="open-session"
          disabled={!entry.isRestorable}
          aria-describedby={entry.isRestorable ? undefined : reasonId}
          onClick={() => actions.open(entry)}
        >
          {t.open}
        </button>
        {!entry.isRestorable && (
          <small id={reasonId} class="not-restorable">
            {t.notRestorable}
          </small>
        )}
        <button type="button" class="open-folder" onClick={() => actions.openFolder(entry)}>
          {t.openFolder}
        </button>
        <button type="button" class="regenerate-summary" onClick={() => actions.regenerateSummary(entry)}>
          {t.regenerateSummary}
        </button>
        <button type="button" class="delete-session" aria-label={`${t.delete}: ${entry.title}`} onClick={() => actions.askDelete(entry)}>
          {t.delete}
        </button>
      </td>
    </tr>
  );
}
