import { useEffect, useRef } from "preact/hooks";
import type { ClosingState } from "../closing";
import { ja } from "../i18n/ja";

export function ClosingDialog({ state, onForceExit }: { state: ClosingState; onForceExit: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const forceButton = useRef<HTMLButtonElement>(null);
  const waitButton = useRef<HTMLButtonElement>(null);
  const offer = state.forceExitOffer;
  const pending = state.pendingText;
  const asking = pending !== null && !pending.waiting;
  useEffect(() => {
    (forceButton.current ?? waitButton.current ?? dialog.current)?.focus();
  }, [state.closing, offer !== null, asking]);
  if (!state.closing) return null;
  return (
    <div class="modal-backdrop">
      <div
        ref={dialog}
        id="closing-dialog"
        class="modal"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="closing-title"
        tabIndex={-1}
      >
        <p id="closing-title">{ja.closing}</p>
        {pending && (
          <>
            <p id="pending-text" aria-live="polite">
              {pending.kind === "postprocess"
                ? pending.waiting
                  ? ja.transcript.waitingForPostprocess
                  : ja.quitPendingPostprocess
                : pending.waiting
                  ? ja.transcript.waitingForTranscription(pending.left)
                  : ja.quitPending(pending.left)}
            </p>
            {asking && (
              <button ref={waitButton} id="quit-after-waiting" type="button" onClick={pending.wait}>
                {ja.quitAfterWaiting}
              </button>
            )}
            <button id="quit-now" type="button" aria-describedby="quit-now-note" onClick={pending.quitNow}>
              {ja.quitNow}
            </button>
            <p id="quit-now-note" class="hint-text">
              {pending.kind === "postprocess" ? ja.quitNowPostprocessNote : ja.quitNowNote}
            </p>
          </>
        )}
        {offer && (
          <>
            <p role="alert">
              {offer.reason === null ? ja.forceExitWarning : `${offer.reason} ${ja.forceExitFailedWarning}`}
            </p>
            <button ref={forceButton} id="force-exit" type="button" onClick={onForceExit}>
              {ja.forceExit}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
