import { useEffect, useState } from "preact/hooks";
import { useEvent, useServices } from "../../context";
import type { TranscriberState, TranscriptDataEvent, TranscriptDataV1, TranscriptInstanceKeyView, TranscriptInstanceState } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { clockText } from "../../time_text";
import { backlogText } from "../../transcriber_progress";
import { sameKey, TRANSCRIPT_DATA_EVENT } from "./transcript_feed";

// How far a running session has come: the audio transcribed so far, on the session's own time
// line, what the transcriber still has to do, which after 停止 is the wait before 閉じる, and,
// once the pipelines have ended, the LLM post-processing that still runs.
export function SessionProgress({
  instanceKey: key,
  state,
  transcriber,
}: {
  instanceKey: TranscriptInstanceKeyView;
  state: TranscriptInstanceState | null;
  transcriber: TranscriberState | null;
}) {
  const { ipc } = useServices();
  const [reached, setReached] = useState<number | null>(null);
  const reach = (rows: readonly TranscriptDataV1[]) => {
    const end = rows.reduce((most, row) => row.transcript.reduce((m, segment) => Math.max(m, segment.globalEnd), most), -Infinity);
    if (end !== -Infinity) setReached((before) => Math.max(before ?? 0, end));
  };
  useEvent(TRANSCRIPT_DATA_EVENT, ({ payload }) => {
    const event = payload as TranscriptDataEvent;
    if (sameKey(event.key, key)) reach([event.data]);
  });
  // A page shown again starts from what is stored, not from the rows it was told of.
  useEffect(() => {
    ipc.invoke("transcript_instance_get_all_transcript_data", { key }).then(
      (rows) => reach(rows as TranscriptDataV1[]),
      () => undefined,
    );
  }, [ipc, key.idx, key.version]);
  if (state !== "Transcribing" && state !== "Pausing" && state !== "Stopping") return null;
  const backlog = backlogText(transcriber);
  return (
    <p id="session-progress" class="progress-text" aria-live="polite">
      {reached !== null && <span id="transcribed-until">{ja.transcript.transcribedUntil(clockText(reached))}</span>}
      {backlog !== null && state !== "Stopping" && <span id="transcribe-backlog">{ja.transcript.backlog(backlog)}</span>}
      {state === "Stopping" && <span id="postprocess-running">{ja.transcript.postprocessing}</span>}
    </p>
  );
}
