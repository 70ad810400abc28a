import { useEffect, useState } from "preact/hooks";
import { useServices } from "../../context";
import type { AIModelType } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { modelLabel } from "./model_labels";

// Which of the models are installed; undefined until every one has been asked.
export function useInstalledModels(models: readonly AIModelType[] | undefined): ReadonlySet<AIModelType> | undefined {
  const { ipc } = useServices();
  const [installed, setInstalled] = useState<ReadonlySet<AIModelType> | undefined>(undefined);
  const key = JSON.stringify(models ?? null);
  useEffect(() => {
    if (models === undefined) return;
    let current = true;
    void Promise.all(models.map((modelType) => ipc.invoke("model_is_ai_model_available", { modelType }).catch(() => false))).then(
      (answers) => current && setInstalled(new Set(models.filter((_, i) => answers[i] === true))),
    );
    return () => {
      current = false;
    };
  }, [ipc, key]);
  return installed;
}

// A model's name in a list of choices, marked when it is known not to be installed.
export function installedLabel(model: AIModelType, installed: ReadonlySet<AIModelType> | undefined): string {
  return installed === undefined || installed.has(model) ? modelLabel(model) : `${modelLabel(model)}${ja.notInstalledMark}`;
}
