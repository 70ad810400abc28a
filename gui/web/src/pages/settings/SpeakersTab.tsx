import { ErrorText } from "../../components/ErrorText";
import type { SpeakerStoreMetadata } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { useAnswer, useSetting } from "./setting";

// A list of speaker names toggled one name at a time.
function toggled(list: readonly string[], name: string, on: boolean): string[] {
  return on ? [...list.filter((n) => n !== name), name] : list.filter((n) => n !== name);
}

export function SpeakersTab() {
  const registered = useAnswer<SpeakerStoreMetadata[]>("settings_get_all_registered_speakers");
  const preAdd = useSetting<string[]>("settings_get_pre_add_speakers", "settings_set_pre_add_speakers", "speakers");
  const added = useSetting<string[]>("settings_get_add_registered_speakers", "settings_set_add_registered_speakers", "speakers");
  const lists = [
    { key: "pre-add", label: ja.settings.preAdd, setting: preAdd },
    { key: "add", label: ja.settings.addToSession, setting: added },
  ];
  return (
    <fieldset>
      <legend>{ja.settings.registeredSpeakers}</legend>
      <ErrorText id="speakers-error" text={registered.error ?? preAdd.error ?? added.error} />
      {registered.value?.length === 0 && <p>{ja.settings.noSpeakers}</p>}
      <ul id="registered-speakers">
        {registered.value?.map((speaker) => (
          <li key={speaker.name} class="control">
            <span>{speaker.name}</span>
            {lists.map(({ key, label, setting }) => (
              <label key={key}>
                <input
                  type="checkbox"
                  checked={setting.value?.includes(speaker.name) ?? false}
                  disabled={setting.value === undefined}
                  onChange={(event) => void setting.set(toggled(setting.value ?? [], speaker.name, event.currentTarget.checked))}
                />
                {label}
              </label>
            ))}
          </li>
        ))}
      </ul>
    </fieldset>
  );
}
