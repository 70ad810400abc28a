import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import { ja } from "../../i18n/ja";
import { CheckSetting, SelectSetting } from "./fields";
import { type Setting, useAnswer, useSetting } from "./setting";
import { useState } from "preact/hooks";

// The output folder setting; none or an empty path is no folder chosen.
export function useOutputFolder(): Setting<string | null> {
  return useSetting<string | null>("settings_get_output_dir", "setup_set_output_dir", "path");
}

export function isFolderChosen(folder: string | null | undefined): folder is string {
  return typeof folder === "string" && folder !== "";
}

// The output folder with its chooser and recent folders; the recording set-up shows it too,
// with its own copy of the setting so that 開始 knows whether a folder is chosen.
export function OutputFolder({ folder: shared }: { folder?: Setting<string | null> }) {
  const { ipc } = useServices();
  const own = useOutputFolder();
  const folder = shared ?? own;
  const recent = useAnswer<string[]>("settings_get_recent_output_dir");
  const [failure, setFailure] = useState<string | null>(null);
  const use = async (path: string) => {
    await folder.set(path);
    try {
      await ipc.invoke("settings_add_recent_output_dir", { path });
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
    await recent.reload();
  };
  const choose = async () => {
    const path = await ipc.invoke("plugin:dialog|open", { directory: true, title: ja.settings.outputDir });
    if (typeof path === "string") await use(path);
  };
  return (
    <fieldset>
      <legend>{ja.settings.outputDir}</legend>
      <div class="control">
        {isFolderChosen(folder.value) ? (
          <span id="output-dir">{folder.value}</span>
        ) : (
          folder.value !== undefined && (
            <span id="output-dir-missing" class="hint-text">
              {ja.settings.noOutputDir}
            </span>
          )
        )}
        <button type="button" id="choose-output-dir" onClick={() => void choose()} aria-describedby="output-dir-error">
          {ja.settings.chooseOutputDir}
        </button>
        <ErrorText id="output-dir-error" text={folder.error ?? failure ?? recent.error} />
      </div>
      {recent.value && recent.value.length > 0 && (
        <>
          <h3>{ja.settings.recentOutputDirs}</h3>
          <ul id="recent-output-dirs">
            {recent.value.map((path) => (
              <li key={path}>
                <button type="button" onClick={() => void use(path)} aria-label={`${ja.settings.useRecent}: ${path}`}>
                  {path}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </fieldset>
  );
}

export function RecordingTab() {
  const encoders = useAnswer<string[]>("settings_get_all_audio_encoders");
  return (
    <>
      <OutputFolder />
      {encoders.value && (
        <SelectSetting
          id="audio-encoder"
          label={ja.settings.encoder}
          getter="settings_get_audio_encoder"
          setter="settings_set_audio_encoder"
          arg="encoder"
          choices={encoders.value.map((encoder) => ({ value: encoder, label: encoder }))}
        />
      )}
      <ErrorText id="audio-encoders-error" text={encoders.error} />
      <CheckSetting
        id="normalize-recordings"
        label={ja.settings.normalize}
        getter="features_is_normalize_recordings_enabled"
        setter="features_set_normalize_recordings_enabled"
        arg="isEnabled"
      />
      <CheckSetting
        id="noise-reduction"
        label={ja.settings.noiseReduction}
        getter="settings_is_audio_preprocessing_enabled"
        setter="settings_set_audio_preprocessing_enabled"
        arg="enabled"
      />
    </>
  );
}
