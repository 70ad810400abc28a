import { useEffect, useRef, useState } from "preact/hooks";
import type { TranscriptHistoryEntryView } from "../../generated/bindings";
import { ja } from "../../i18n/ja";

const t = ja.history;

// Asks before a session leaves the history; its files go too only when the box is ticked.
// The focus starts on the cancel button.
export function DeleteDialog(props: {
  entry: TranscriptHistoryEntryView;
  onConfirm(deleteFiles: boolean): void;
  onCancel(): void;
}) {
  const [deleteFiles, setDeleteFiles] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div class="modal-backdrop">
      <div
        id="delete-dialog"
        class="modal"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="delete-title"
        aria-describedby="delete-question"
        onKeyDown={(e) => e.key === "Escape" && props.onCancel()}
      >
        <h2 id="delete-title">{t.deleteTitle}</h2>
        <p id="delete-question">{t.deleteQuestion(props.entry.title)}</p>
        <label>
          <input
            type="checkbox"
            id="delete-files"
            checked={deleteFiles}
            onChange={(e) => setDeleteFiles(e.currentTarget.checked)}
          />
          {t.deleteFiles}
        </label>
        <div class="control">
          <button ref={cancel} type="button" id="delete-cancel" onClick={props.onCancel}>
            {t.cancel}
          </button>
          <button type="button" id="delete-confirm" onClick={() => props.onConfirm(deleteFiles)}>
            {t.delete}
          </button>
        </div>
      </div>
    </div>
  );
}
