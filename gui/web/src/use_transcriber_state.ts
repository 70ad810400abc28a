import { useEffect, useState } from "preact/hooks";
import { useEvent, useServices } from "./context";
import type { TranscriberState } from "./generated/bindings";
import { TRANSCRIBER_STATE_EVENT } from "./transcriber_progress";

// The transcriber's state: read from the engine on mount, as a page mounted after the
// transcriber's last change (a session opened on a busy machine, a reload) has missed its event,
// then followed through the events. An event that came before the read's answer wins over it:
// the forwarder sends every change up to the newest, so nothing newer than that event is lost.
export function useTranscriberState(): TranscriberState | null {
  const { ipc } = useServices();
  const [state, setState] = useState<TranscriberState | null>(null);
  useEvent(TRANSCRIBER_STATE_EVENT, ({ payload }) => setState(payload as TranscriberState));
  useEffect(() => {
    ipc.invoke("get_transcriber_state").then(
      (answer) => setState((current) => current ?? (answer as TranscriberState)),
      // Without the read the events still tell what changes.
      () => undefined,
    );
  }, [ipc]);
  return state;
}
