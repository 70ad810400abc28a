import { useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import { ja } from "../../i18n/ja";
import { CheckSetting, SelectSetting } from "./fields";
import { TRANSCRIPTION_LANGUAGES } from "./languages";
import { useAnswer } from "./setting";

// The key is written only: the page never reads it back, and the field is emptied once saved.
function ApiKey() {
  const { ipc } = useServices();
  const available = useAnswer<boolean>("settings_is_openai_api_key_available");
  const [draft, setDraft] = useState("");
  const { failure, attempt } = useAttempt();
  const run = async (action: () => Promise<unknown>) => {
    await attempt(action);
    await available.reload();
  };
  const save = () =>
    run(async () => {
      await ipc.invoke("settings_set_openai_api_key", { apiKey: draft });
      setDraft("");
    });
  return (
    <fieldset>
      <legend>{ja.settings.apiKey}</legend>
      <form
        class="control"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <label for="api-key">{ja.settings.apiKey}</label>
        <input
          type="password"
          id="api-key"
          autocomplete="off"
          value={draft}
          onInput={(event) => setDraft(event.currentTarget.value)}
          aria-describedby="api-key-error"
        />
        <button type="submit" id="save-api-key" disabled={draft === ""}>
          {ja.settings.saveApiKey}
        </button>
        <button
          type="button"
          id="delete-api-key"
          disabled={available.value !== true}
          onClick={() => void run(() => ipc.invoke("settings_delete_openai_api_key"))}
        >
          {ja.settings.deleteApiKey}
        </button>
      </form>
      <p id="api-key-status" aria-live="polite">
        {available.value === undefined ? "" : available.value ? ja.settings.apiKeyAvailable : ja.settings.apiKeyMissing}
      </p>
      <ErrorText id="api-key-error" text={failure ?? available.error} />
    </fieldset>
  );
}

export function TranscriptionTab() {
  return (
    <>
      <SelectSetting
        id="transcription-lang"
        label={ja.settings.language}
        getter="settings_get_transcription_lang"
        setter="setup_set_transcription_lang"
        arg="lang"
        choices={TRANSCRIPTION_LANGUAGES}
      />
      <CheckSetting
        id="transcription-translate"
        label={ja.settings.translate}
        getter="settings_get_transcription_translate"
        setter="settings_set_transcription_translate"
        arg="translate"
      />
      <CheckSetting
        id="online-transcriber"
        label={ja.settings.onlineTranscriber}
        getter="settings_is_use_online_ai_transcriber"
        setter="settings_set_use_online_ai_transcriber"
        arg="enabled"
      />
      <ApiKey />
    </>
  );
}
