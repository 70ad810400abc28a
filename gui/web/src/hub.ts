import type { EventHandler, Ipc } from "./ipc";

// One subscription at the shim per event name, shared by every page that listens to it. Pages
// subscribe on mount and unsubscribe on unmount; events that arrived meanwhile are not replayed,
// so a page loads its state by command after subscribing.
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly unlistens = new Map<string, Promise<() => void>>();

  constructor(private readonly ipc: Ipc) {}

  subscribe(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      const handlers = set;
      this.unlistens.set(
        event,
        this.ipc.listen(event, (message) => {
          for (const h of [...handlers]) h(message);
        }),
      );
    }
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size > 0) return;
      this.handlers.delete(event);
      const unlisten = this.unlistens.get(event);
      this.unlistens.delete(event);
      void unlisten?.then((stop) => stop());
    };
  }
}
