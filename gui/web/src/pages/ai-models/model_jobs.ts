import { errorText } from "../../error_text";
import type {
  AIModelType,
  CheckAiModelHashEvent,
  DownloadProgressEvent,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import type { Ipc } from "../../ipc";

export const DOWNLOAD_PROGRESS_EVENT = "download-progress-event";
export const CHECK_HASH_EVENT = "check-ai-model-hash-event";
// The page event that stops the running download; it reaches every download at once.
export const CANCEL_DOWNLOAD_EVENT = "cancel_download_transcription_model";

export type Job =
  | {
      phase: "downloading";
      model: AIModelType;
      file: string | null;
      progressStr: string;
      // Null while the size is unknown: the bar is indeterminate.
      fraction: number | null;
      cancelling: boolean;
    }
  | { phase: "verifying"; model: AIModelType; fraction: number | null };

export type NoticeKind = "error" | "failed" | "verified" | "cancelled";

export interface Notice {
  kind: NoticeKind;
  text: string;
}

export interface JobsState {
  job: Job | null;
  notices: Partial<Record<AIModelType, Notice>>;
}

function fraction(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(Math.max(value, 0), 1) : null;
}

// The models page's one running job: a download, then its verification, or a verification
// alone. One job at a time: the back-end's progress and cancel events name no model, so two
// downloads could not be told apart. `onChange` receives every new state, `onFinished` the
// model whose job has ended (its files may have changed).
export class ModelJobs {
  private current: JobsState = { job: null, notices: {} };
  // A "Failed" verdict seen in the events of the running verification.
  private failedSeen = false;

  constructor(
    private readonly ipc: Ipc,
    private readonly onChange: (state: JobsState) => void,
    private readonly onFinished: (model: AIModelType) => void = () => {},
  ) {}

  get state(): JobsState {
    return this.current;
  }

  onDownloadProgress(payload: DownloadProgressEvent): void {
    const job = this.current.job;
    if (job?.phase !== "downloading") return;
    this.update({
      ...job,
      file: payload.file,
      progressStr: payload.progressStr,
      fraction: fraction(payload.progress),
    });
  }

  onHashProgress(payload: CheckAiModelHashEvent): void {
    const job = this.current.job;
    if (job?.phase !== "verifying") return;
    if (payload.modelType !== null && payload.modelType !== job.model) return;
    if (payload.status === "Failed") this.failedSeen = true;
    if (payload.modelType !== null) this.update({ ...job, fraction: fraction(payload.progress) });
  }

  // Downloads the model's missing files, then verifies them unless the user cancelled.
  async download(model: AIModelType): Promise<void> {
    if (this.current.job !== null) return;
    this.begin(model, { phase: "downloading", model, file: null, progressStr: "", fraction: null, cancelling: false });
    try {
      await this.ipc.invoke("model_start_download", { modelType: model });
    } catch (rejection) {
      this.finish(model, { kind: "error", text: errorText(rejection) });
      return;
    }
    // Read again after the wait: events have changed the job meanwhile.
    const job = this.current.job as Job | null;
    if (job?.phase === "downloading" && job.cancelling) {
      this.finish(model, { kind: "cancelled", text: ja.aiModels.cancelled });
      return;
    }
    await this.runVerification(model, false);
  }

  // Verifies the model's files; `force` checks files already recorded as good too.
  async verify(model: AIModelType, force: boolean): Promise<void> {
    if (this.current.job !== null) return;
    this.begin(model, { phase: "verifying", model, fraction: null });
    await this.runVerification(model, force);
  }

  async cancel(): Promise<void> {
    const job = this.current.job;
    if (job?.phase !== "downloading" || job.cancelling) return;
    this.update({ ...job, cancelling: true });
    await this.ipc.invoke("plugin:event|emit", { event: CANCEL_DOWNLOAD_EVENT, payload: null });
  }

  private async runVerification(model: AIModelType, force: boolean): Promise<void> {
    this.failedSeen = false;
    this.update({ phase: "verifying", model, fraction: null });
    try {
      const good = (await this.ipc.invoke("model_check_ai_model_hash", { modelType: model, force })) === true;
      this.finish(
        model,
        good && !this.failedSeen
          ? { kind: "verified", text: ja.aiModels.verified }
          : { kind: "failed", text: ja.aiModels.filesDeleted },
      );
    } catch (rejection) {
      this.finish(model, { kind: "error", text: errorText(rejection) });
    }
  }

  private begin(model: AIModelType, job: Job): void {
    const notices = { ...this.current.notices };
    delete notices[model];
    this.set({ job, notices });
  }

  private finish(model: AIModelType, notice: Notice): void {
    this.set({ job: null, notices: { ...this.current.notices, [model]: notice } });
    this.onFinished(model);
  }

  private update(job: Job): void {
    this.set({ ...this.current, job });
  }

  private set(state: JobsState): void {
    this.current = state;
    this.onChange(state);
  }
}
