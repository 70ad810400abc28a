import type { EventHandler, Ipc } from "../../../gui/web/src/ipc";
import type { Timer } from "../../../gui/web/src/closing";

interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

// An IPC whose commands answer through `answer` and whose events are sent with `emit`.
export class FakeIpc implements Ipc {
  readonly calls: Call[] = [];
  readonly listeners: { event: string; handler: EventHandler }[] = [];
  answer: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> = () => Promise.resolve(null);

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push(args === undefined ? { cmd } : { cmd, args });
    return this.answer(cmd, args);
  }

  listen(event: string, handler: EventHandler): Promise<() => void> {
    const entry = { event, handler };
    this.listeners.push(entry);
    return Promise.resolve(() => {
      this.listeners.splice(this.listeners.indexOf(entry), 1);
    });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    for (const l of [...this.listeners]) if (l.event === event) l.handler({ event, payload });
    return Promise.resolve();
  }
}

// A timer that fires only when the test advances it.
export class FakeTimer implements Timer {
  private now = 0;
  private pending = new Map<number, { at: number; callback: () => void }>();
  private next = 1;

  setTimeout(callback: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { at: this.now + ms, callback });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }

  advance(ms: number): void {
    this.now += ms;
    for (const [id, timer] of [...this.pending]) {
      if (timer.at > this.now) continue;
      this.pending.delete(id);
      timer.callback();
    }
  }
}

// A promise with its settling functions, for a command that answers when the test says.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const settle = () => new Promise<void>((resolve) => setImmediate(resolve));
