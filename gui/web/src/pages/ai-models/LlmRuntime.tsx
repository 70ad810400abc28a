import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import type { AIModelType, LLMProcessResourceUsage } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { modelLabel, sizeText } from "./model_labels";

// The language models that have reported a state, with their resource use and the stop and
// recover actions.
export function LlmRuntime(props: {
  models: AIModelType[];
  states: Partial<Record<AIModelType, string>>;
  usage: Partial<Record<AIModelType, LLMProcessResourceUsage>>;
}) {
  const { ipc } = useServices();
  const { failure, attempt } = useAttempt();
  const run = (cmd: string, model: AIModelType) => attempt(() => ipc.invoke(cmd, { model }));
  const reported = props.models.filter((model) => props.states[model] !== undefined);
  return (
    <section aria-labelledby="llm-runtime-title">
      <h2 id="llm-runtime-title">{ja.aiModels.runtime}</h2>
      <ErrorText id="llm-runtime-error" text={failure} />
      {reported.length === 0 && <p id="llm-runtime-none">{ja.aiModels.noRuntime}</p>}
      <ul id="llm-runtime">
        {reported.map((model) => {
          const usage = props.usage[model];
          const state = props.states[model]!;
          return (
            <li key={model}>
              <div class="control">
                <strong>{modelLabel(model)}</strong>
                <span>{ja.aiModels.llmState[state] ?? state}</span>
                {usage && (
                  <span>
                    {ja.aiModels.cpu} {usage.cpuUsage.toFixed(0)}% / {ja.aiModels.memory} {sizeText(usage.cpuMemoryUsed)}
                    {usage.ggmlDevices.map((device) => ` / ${device.name} ${sizeText(device.memoryUsed)} / ${sizeText(device.memoryTotal)}`)}
                  </span>
                )}
                <button type="button" onClick={() => void run("llm_stop_frontend", model)}>{ja.aiModels.stop}</button>
                <button type="button" onClick={() => void run("llm_recover_frontend", model)}>{ja.aiModels.recover}</button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
