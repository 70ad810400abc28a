import { useEffect, useRef } from "preact/hooks";
import type { ClosingState } from "../closing";
import { ja } from "../i18n/ja";

export function ClosingDialog({ state, onForceExit }: { state: ClosingState; onForceExit: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const forceButton = useRef<HTMLButtonElement>(null);
  const offer = state.forceExitOffer;
  useEffect(() => {
    (forceButton.current ?? dialog.current)?.focus();
  }, [state.closing, offer !== null]);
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
