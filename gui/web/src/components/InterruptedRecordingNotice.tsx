import { useEffect, useState } from "preact/hooks";
import { useServices } from "../context";
import type { InterruptedSessionView } from "../generated/bindings";
import { ja } from "../i18n/ja";

// The recordings the last run left unfinished, told once after the restart: the back end hands
// them out to the first page that asks.
export function InterruptedRecordingNotice() {
  const { ipc } = useServices();
  const [sessions, setSessions] = useState<InterruptedSessionView[]>([]);
  useEffect(() => {
    ipc.invoke("transcript_take_interrupted_sessions").then(
      (answer) => setSessions(answer as InterruptedSessionView[]),
      () => {},
    );
  }, [ipc]);
  if (sessions.length === 0) return null;
  return (
    <aside class="banner" id="interrupted-recordings" aria-label={ja.notices}>
      <ul role="status">
        {sessions.map((session) => (
          <li key={session.sessionId}>{ja.interruptedRecording(session.title, session.audioFolder)}</li>
        ))}
      </ul>
      <button type="button" id="dismiss-interrupted-recordings" onClick={() => setSessions([])}>
        {ja.dismissNotices}
      </button>
    </aside>
  );
}
