import { useEffect, useState } from "preact/hooks";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import type { TranscriptInstanceKeyView } from "../../generated/bindings";
import type { Ipc } from "../../ipc";

// What the page knows of one session's 閉じる: on its way, closed, or failed with why.
export interface CloseState {
  closing: boolean;
  closed: boolean;
  failure: string | null;
}

const UNTOUCHED: CloseState = { closing: false, closed: false, failure: null };

const name = (key: TranscriptInstanceKeyView) => `${key.idx}:${key.version}`;

// The sessions' closes asked for while the page runs. A close outlives the page that asked for
// it: the back end goes on waiting for the session's audio and LLM tasks, so the page shown
// again shows that wait, and learns when the session is closed.
export class SessionCloses {
  private readonly states = new Map<string, CloseState>();
  private readonly running = new Map<string, Promise<boolean>>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly ipc: Ipc) {}

  state(key: TranscriptInstanceKeyView): CloseState {
    return this.states.get(name(key)) ?? UNTOUCHED;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Closes the session once, however often it is asked while the close is on its way; answers
  // whether it is closed. A close that fails because the session was closed meanwhile (another
  // close, the quit) counts as closed.
  close(key: TranscriptInstanceKeyView): Promise<boolean> {
    const id = name(key);
    const running = this.running.get(id);
    if (running) return running;
    this.set(id, { closing: true, closed: false, failure: null });
    const closing = this.ipc.invoke("transcript_instance_finalize", { key }).then(
      () => true,
      async (rejection) => {
        const alive = await this.ipc.invoke("transcript_instance_is_alive", { key }).then((answer) => answer === true, () => true);
        if (alive) this.set(id, { closing: false, closed: false, failure: errorText(rejection) });
        return !alive;
      },
    );
    this.running.set(id, closing);
    void closing.then((closed) => {
      this.running.delete(id);
      if (closed) this.set(id, { closing: false, closed: true, failure: null });
    });
    return closing;
  }

  private set(id: string, state: CloseState) {
    this.states.set(id, state);
    for (const listener of [...this.listeners]) listener();
  }
}

const perIpc = new WeakMap<Ipc, SessionCloses>();

// The closes of the page's back end, kept for as long as the page runs.
export function sessionCloses(ipc: Ipc): SessionCloses {
  let closes = perIpc.get(ipc);
  if (!closes) {
    closes = new SessionCloses(ipc);
    perIpc.set(ipc, closes);
  }
  return closes;
}

// The session's close as the page shows it, and the way to ask for it.
export function useSessionClose(key: TranscriptInstanceKeyView) {
  const { ipc } = useServices();
  const closes = sessionCloses(ipc);
  const [state, setState] = useState(() => closes.state(key));
  useEffect(() => {
    const update = () => setState(closes.state(key));
    update();
    return closes.subscribe(update);
  }, [closes, key.idx, key.version]);
  return { ...state, close: () => closes.close(key) };
}
