import type { LocalTranscriptionModel } from "../../generated/bindings";
import type { Ipc } from "../../ipc";

export interface DeveloperTools {
  localModels: LocalTranscriptionModel[];
}

// The developer section's data, or null when developer mode is off: then no developer command
// is called at all.
export async function loadDeveloperTools(ipc: Ipc): Promise<DeveloperTools | null> {
  if ((await ipc.invoke("settings_is_dev_mode")) !== true) return null;
  const localModels = (await ipc.invoke("dev_features_list_local_transcription_models")) as LocalTranscriptionModel[];
  return { localModels };
}
