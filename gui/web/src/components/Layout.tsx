import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useEvent, useServices } from "../context";
import {
  addEngineError,
  addOptionalModelMissing,
  ENGINE_ERROR_EVENT,
  type EngineErrorEntry,
  NO_SESSION,
  noticesFor,
  OPTIONAL_MODEL_MISSING_EVENT,
  optionalModelMissingText,
  withRow,
} from "../engine_errors";
import { ja } from "../i18n/ja";
import { ConsentBanner } from "../pages/settings/ConsentBanner";
import { ErrorLines } from "./ErrorText";
import { InterruptedRecordingNotice } from "./InterruptedRecordingNotice";
import type { BackendCapabilities, TranscriberStatus, TranscriptDataEvent } from "../generated/bindings";
import { TRANSCRIBER_EVENT, transcriberStatusText } from "../transcriber_progress";
import { useTranscriberState } from "../use_transcriber_state";
import { availableRoutes, type Route } from "../routes";

let nextErrorId = 1;

export function Layout({ current, children }: { current: Route | null; children: ComponentChildren }) {
  const [errors, setErrors] = useState<EngineErrorEntry[]>([]);
  const [missingModels, setMissingModels] = useState<string[]>([]);
  const [session, setSession] = useState(NO_SESSION);
  const [transcriber, setTranscriber] = useState<TranscriberStatus | null>(null);
  const transcriberState = useTranscriberState();
  const { ipc } = useServices();
  const [capabilities, setCapabilities] = useState<BackendCapabilities | null>(null);
  useEffect(() => {
    // Read once: what the build holds does not change while it runs. Unread, every route shows.
    ipc.invoke("get_backend_capabilities").then(
      (answer) => setCapabilities(answer as BackendCapabilities),
      () => {},
    );
  }, [ipc]);
  useEvent(ENGINE_ERROR_EVENT, ({ payload }) =>
    setErrors((list) => addEngineError(list, payload, nextErrorId++)),
  );
  useEvent(OPTIONAL_MODEL_MISSING_EVENT, ({ payload }) => setMissingModels((list) => addOptionalModelMissing(list, payload)));
  useEvent("transcript-data-event", ({ payload }) => setSession((current) => withRow(current, payload as TranscriptDataEvent)));
  const notices = noticesFor(missingModels, session);
  useEvent(TRANSCRIBER_EVENT, ({ payload }) => setTranscriber(payload as TranscriberStatus));

  return (
    <div class="layout">
      <nav class="navigation" aria-label={ja.navigation}>
        <span class="app-name">{ja.appName}</span>
        <ul>
          {availableRoutes(capabilities).map((route) => (
            <li key={route.id}>
              <a
                href={route.hash}
                id={`nav-${route.id}`}
                aria-current={current?.id === route.id ? "page" : undefined}
              >
                {route.title}
              </a>
            </li>
          ))}
        </ul>
      </nav>
      <main class="page">
        <ConsentBanner />
        <InterruptedRecordingNotice />
        {children}
      </main>
      <footer class="status-strip" aria-label={ja.status}>
        <span id="transcriber-status" aria-live="polite">
          {ja.transcriberLabel}: {transcriberStatusText(transcriber, transcriberState)}
        </span>
      </footer>
      {notices.length > 0 && (
        <section class="engine-notices" aria-label={ja.notices}>
          <ul id="engine-notices" role="status">
            {notices.map((model) => (
              <li key={model}>{optionalModelMissingText(model)}</li>
            ))}
          </ul>
          <button type="button" id="dismiss-notices" onClick={() => setMissingModels([])}>
            {ja.dismissNotices}
          </button>
        </section>
      )}
      <section class="engine-errors" aria-label={ja.engineErrors}>
        <ul id="engine-errors" role="alert">
          {errors.map((error) => (
            <li key={error.id}>
              <ErrorLines text={error.text} />
            </li>
          ))}
        </ul>
        {errors.length > 0 && (
          <button type="button" onClick={() => setErrors([])}>
            {ja.clearEngineErrors}
          </button>
        )}
      </section>
    </div>
  );
}
