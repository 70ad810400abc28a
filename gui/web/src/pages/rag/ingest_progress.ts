import type { RagIngestPhase, RagIngestProgressEvent } from "../../generated/bindings";

export const INGEST_PROGRESS_EVENT = "rag-ingest-progress-event";

export interface SourceProgress {
  phase: RagIngestPhase;
  done: number;
  total: number;
}

// The running ingestions by source id. A job's last event (done or failed) ends its entry and
// asks for the source list to be read again, as the stored status has changed.
export function applyProgress(
  running: ReadonlyMap<number, SourceProgress>,
  event: RagIngestProgressEvent,
): { running: ReadonlyMap<number, SourceProgress>; reread: boolean } {
  if (event.sourceId === null) return { running, reread: false };
  const next = new Map(running);
  if (event.phase === "done" || event.phase === "failed") {
    next.delete(event.sourceId);
    return { running: next, reread: true };
  }
  next.set(event.sourceId, { phase: event.phase, done: event.done, total: event.total });
  return { running: next, reread: false };
}

// The attributes of a `<progress>`: none while the total is unknown, which shows it indeterminate.
export function progressBar(progress: SourceProgress | undefined): { value?: number; max?: number } {
  if (progress === undefined || progress.total === 0) return {};
  return { value: Math.min(progress.done, progress.total), max: progress.total };
}
