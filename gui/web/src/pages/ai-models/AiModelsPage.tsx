import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { ErrorLines, ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  AIModelType,
  CheckAiModelHashEvent,
  DownloadProgressEvent,
  LLMProcessLogStateEvent,
  LLMProcessResourceUsage,
  LLMStateEvent,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import type { Ipc } from "../../ipc";
import { LlmRuntime } from "./LlmRuntime";
import { modelLabel, sizeText } from "./model_labels";
import { CHECK_HASH_EVENT, DOWNLOAD_PROGRESS_EVENT, type Job, type JobsState, ModelJobs, type Notice } from "./model_jobs";

interface ModelInfo {
  installed: boolean;
  size: number;
  vision: boolean;
  // Why the model cannot be downloaded on this machine; null when it can.
  unavailable: string | null;
  // The bytes a download puts on disk, as the catalogue records them; null when installed or
  // not recorded.
  downloadSize: number | null;
}

async function readModelInfo(ipc: Ipc, model: AIModelType, llm: boolean): Promise<ModelInfo> {
  const installed = (await ipc.invoke("model_is_ai_model_available", { modelType: model })) === true;
  const size = installed ? Number(await ipc.invoke("model_get_ai_model_installed_size", { modelType: model })) : 0;
  const vision = llm && (await ipc.invoke("model_is_vision_capable", { modelType: model })) === true;
  const reason = await ipc.invoke("model_get_download_unavailable_reason", { modelType: model });
  const downloadSize = installed ? null : await ipc.invoke("model_get_download_size", { modelType: model });
  return {
    installed,
    size,
    vision,
    unavailable: typeof reason === "string" ? reason : null,
    downloadSize: typeof downloadSize === "number" ? downloadSize : null,
  };
}

function JobProgress({ job }: { job: Job }) {
  const label = job.phase === "downloading" ? ja.aiModels.downloading : ja.aiModels.verifying;
  return (
    <div class="job-progress" id={`job-${job.model}`}>
      {/* Without a value the bar is indeterminate. */}
      <progress aria-label={label} {...(job.fraction === null ? {} : { value: job.fraction, max: 1 })} />
      {job.phase === "downloading" && (
        <span id="download-status" aria-live="polite">
          {job.file ?? ""} {job.progressStr}
        </span>
      )}
    </div>
  );
}

function NoticeText({ model, notice }: { model: AIModelType; notice: Notice | undefined }) {
  if (!notice) return null;
  const alert = notice.kind === "error" || notice.kind === "failed";
  return (
    <p id={`notice-${model}`} class={alert ? "error-text" : "notice-text"} role={alert ? "alert" : "status"}>
      {alert ? <ErrorLines text={notice.text} /> : notice.text}
    </p>
  );
}

function ModelRow(props: {
  model: AIModelType;
  info: ModelInfo | undefined;
  jobs: ModelJobs;
  state: JobsState;
  selected: AIModelType | null | undefined;
  onSelect?: (model: AIModelType) => void;
  onRemove: (model: AIModelType) => void;
}) {
  const { model, info, jobs, state } = props;
  const job = state.job?.model === model ? state.job : null;
  const busy = state.job !== null;
  return (
    <li class="model-row" id={`model-${model}`}>
      <div class="control">
        <strong>{modelLabel(model)}</strong>
        {info?.vision && <span class="badge">{ja.aiModels.vision}</span>}
        <span class="model-installed">
          {info === undefined ? ja.loading : info.installed ? `${ja.aiModels.installed} (${sizeText(info.size)})` : ja.aiModels.notInstalled}
        </span>
        {info && !info.installed && info.downloadSize !== null && (
          <span class="model-download-size" id={`download-size-${model}`}>
            {ja.aiModels.downloadSize(sizeText(info.downloadSize))}
          </span>
        )}
        {/* A chosen model whose files are gone is not in use: a recording could not start with it. */}
        {props.onSelect && props.selected === model && info?.installed && <span class="badge">{ja.aiModels.inUse}</span>}
      </div>
      <div class="control">
        {info && !info.installed && !job && info.unavailable !== null && (
          <span class="model-unavailable" id={`unavailable-${model}`}>
            {ja.aiModels.notDownloadable}
          </span>
        )}
        {info && !info.installed && !job && info.unavailable === null && (
          <button type="button" id={`download-${model}`} disabled={busy} onClick={() => void jobs.download(model)}>
            {ja.aiModels.download}
          </button>
        )}
        {job?.phase === "downloading" && (
          <button type="button" id={`cancel-${model}`} disabled={job.cancelling} onClick={() => void jobs.cancel()}>
            {ja.aiModels.cancel}
          </button>
        )}
        {info?.installed && (
          <>
            <button type="button" id={`verify-${model}`} disabled={busy} onClick={() => void jobs.verify(model, true)}>
              {ja.aiModels.verify}
            </button>
            <button type="button" id={`remove-${model}`} disabled={busy} onClick={() => props.onRemove(model)}>
              {ja.aiModels.remove}
            </button>
          </>
        )}
        {props.onSelect && info?.installed && props.selected !== model && (
          <button type="button" id={`select-${model}`} onClick={() => props.onSelect!(model)}>
            {ja.aiModels.useForTranscription}
          </button>
        )}
      </div>
      {job && <JobProgress job={job} />}
      <NoticeText model={model} notice={state.notices[model]} />
    </li>
  );
}

export function AiModelsPage() {
  const { ipc } = useServices();
  const [lists, setLists] = useState<{ transcription: AIModelType[]; llm: AIModelType[] } | null>(null);
  const [infos, setInfos] = useState<Partial<Record<AIModelType, ModelInfo>>>({});
  const [state, setState] = useState<JobsState>({ job: null, notices: {} });
  const [selected, setSelected] = useState<AIModelType | null | undefined>(undefined);
  const [failure, setFailure] = useState<string | null>(null);
  const llmModels = useRef<AIModelType[]>([]);
  const [llmStates, setLlmStates] = useState<Partial<Record<AIModelType, string>>>({});
  const [usage, setUsage] = useState<Partial<Record<AIModelType, LLMProcessResourceUsage>>>({});

  useEvent("llm-state-event", ({ payload }) => {
    const { model, state } = payload as LLMStateEvent;
    setLlmStates((states) => ({ ...states, [model]: state.type }));
  });
  useEvent("llm-process-log-state-event", ({ payload }) => {
    const { model, state } = payload as LLMProcessLogStateEvent;
    if (state.type === "ResourceUsage") setUsage((all) => ({ ...all, [model]: state }));
    else setLlmStates((states) => ({ ...states, [model]: state.type }));
  });

  const refresh = useCallback(
    async (models: AIModelType[], llm: boolean) => {
      for (const model of models) {
        try {
          const info = await readModelInfo(ipc, model, llm);
          setInfos((all) => ({ ...all, [model]: info }));
        } catch (rejection) {
          setFailure(errorText(rejection));
        }
      }
    },
    [ipc],
  );
  const jobs = useMemo(
    () => new ModelJobs(ipc, setState, (model) => void refresh([model], llmModels.current.includes(model))),
    [ipc],
  );
  useEvent(DOWNLOAD_PROGRESS_EVENT, ({ payload }) => jobs.onDownloadProgress(payload as DownloadProgressEvent));
  useEvent(CHECK_HASH_EVENT, ({ payload }) => jobs.onHashProgress(payload as CheckAiModelHashEvent));

  useEffect(() => {
    void (async () => {
      try {
        const transcription = (await ipc.invoke("model_get_transcription_variants")) as AIModelType[];
        const llm = (await ipc.invoke("model_get_llm_variants")) as AIModelType[];
        llmModels.current = llm;
        setLists({ transcription, llm });
        setSelected((await ipc.invoke("settings_get_enabled_transcription_model_type")) as AIModelType | null);
        await refresh(transcription, false);
        await refresh(llm, true);
      } catch (rejection) {
        setFailure(errorText(rejection));
      }
    })();
  }, [ipc, refresh]);

  const remove = async (model: AIModelType) => {
    const confirmed = await ipc.invoke("plugin:dialog|ask", { message: ja.aiModels.removeConfirm, title: modelLabel(model), kind: "warning" });
    if (confirmed !== true) return;
    try {
      await ipc.invoke("model_remove_ai_model", { modelType: model });
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
    await refresh([model], llmModels.current.includes(model));
  };

  const select = async (model: AIModelType) => {
    try {
      await ipc.invoke("setup_set_use_transcription_model_type", { modelType: model });
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
    setSelected((await ipc.invoke("settings_get_enabled_transcription_model_type")) as AIModelType | null);
  };

  const rows = (models: AIModelType[], llm: boolean) => (
    <ul class="model-list">
      {models.map((model) => (
        <ModelRow
          key={model}
          model={model}
          info={infos[model]}
          jobs={jobs}
          state={state}
          selected={selected}
          onSelect={llm ? undefined : (m) => void select(m)}
          onRemove={(m) => void remove(m)}
        />
      ))}
    </ul>
  );

  return (
    <section aria-labelledby="page-title">
      <h1 id="page-title" tabIndex={-1}>{ja.pages.aiModels}</h1>
      <ErrorText id="ai-models-error" text={failure} />
      {lists === null ? (
        <p aria-live="polite">{ja.loading}</p>
      ) : (
        <>
          <h2>{ja.aiModels.transcriptionModels}</h2>
          {rows(lists.transcription, false)}
          <h2>{ja.aiModels.llmModels}</h2>
          {rows(lists.llm, true)}
          <LlmRuntime models={lists.llm} states={llmStates} usage={usage} />
        </>
      )}
    </section>
  );
}
