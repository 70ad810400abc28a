// The page's way to the back-end: the commands and the events of the page shim. Logic takes an
// `Ipc` so that tests can hand it a fake.
export type EventHandler = (event: { event: string; payload: unknown }) => void;

export interface Ipc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
  // Sends an event to the page's own listeners and to the back end.
  emit(event: string, payload?: unknown): Promise<void>;
}

export function shimIpc(): Ipc {
  return window.__razuvod;
}

interface CloseHook {
  onCloseRequested(handler: (() => void) | null): Promise<() => void>;
}

// Holds the window open when it is asked to close and calls `handler` instead.
export function onCloseRequested(handler: () => void): void {
  void (window.__razuvod as typeof window.__razuvod & CloseHook).onCloseRequested(handler);
}
