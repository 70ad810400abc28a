import { errorText } from "./error_text";
import type { Ipc } from "./ipc";

export const FORCE_EXIT_OFFER_MS = 5000;

export interface Timer {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimer: Timer = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export interface ClosingState {
  closing: boolean;
  // Shown with the forced quit: the shutdown is slow, or the text of its failure.
  forceExitOffer: { reason: string | null } | null;
}

export const NOT_CLOSING: ClosingState = { closing: false, forceExitOffer: null };

// Runs the orderly shutdown when the window is asked to close: the engine is finalised, then
// the application exits with status 0. A shutdown still running after 5 s, or one that failed,
// offers the forced quit.
export async function closeApplication(
  ipc: Ipc,
  timer: Timer,
  show: (state: ClosingState) => void,
): Promise<void> {
  show({ closing: true, forceExitOffer: null });
  const offer = timer.setTimeout(
    () => show({ closing: true, forceExitOffer: { reason: null } }),
    FORCE_EXIT_OFFER_MS,
  );
  try {
    await ipc.invoke("finalize_system");
  } catch (rejection) {
    timer.clearTimeout(offer);
    show({ closing: true, forceExitOffer: { reason: errorText(rejection) } });
    return;
  }
  timer.clearTimeout(offer);
  await ipc.invoke("plugin:process|exit", { code: 0 });
}

export function forceExit(ipc: Ipc): Promise<unknown> {
  return ipc.invoke("force_exit_system");
}
