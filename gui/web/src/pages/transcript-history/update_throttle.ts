import type { Timer } from "../../closing";

export const HISTORY_RELOAD_INTERVAL_MS = 500;

// Runs `reload` for a burst of update events at most once per interval: the first event at
// once, later ones within the interval folded into one run at its end.
export class UpdateThrottle {
  private timer: unknown = null;
  private pending = false;

  constructor(
    private readonly timerApi: Timer,
    private readonly reload: () => void,
    private readonly intervalMs = HISTORY_RELOAD_INTERVAL_MS,
  ) {}

  notify(): void {
    if (this.timer !== null) {
      this.pending = true;
      return;
    }
    this.reload();
    this.arm();
  }

  stop(): void {
    if (this.timer !== null) this.timerApi.clearTimeout(this.timer);
    this.timer = null;
    this.pending = false;
  }

  private arm(): void {
    this.timer = this.timerApi.setTimeout(() => {
      this.timer = null;
      if (!this.pending) return;
      this.pending = false;
      this.reload();
      this.arm();
    }, this.intervalMs);
  }
}
