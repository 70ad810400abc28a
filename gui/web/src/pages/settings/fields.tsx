import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { ErrorText } from "../../components/ErrorText";
import { ja } from "../../i18n/ja";
import { useSetting } from "./setting";

export interface Choice<T> {
  value: T;
  label: string;
}

// A labelled control with its failure beside it.
export function Field({ id, error, children }: { id: string; error: string | null; children: ComponentChildren }) {
  return (
    <div class="control">
      {children}
      <ErrorText id={`${id}-error`} text={error} />
    </div>
  );
}

export function CheckSetting(props: {
  id: string;
  label: string;
  getter: string;
  setter: string;
  arg: string;
  // Told the value shown whenever it changes, for controls that depend on it.
  onValue?(value: boolean | undefined): void;
  children?: ComponentChildren;
}) {
  const setting = useSetting<boolean>(props.getter, props.setter, props.arg);
  useEffect(() => props.onValue?.(setting.value), [setting.value]);
  return (
    <Field id={props.id} error={setting.error}>
      <label>
        <input
          type="checkbox"
          id={props.id}
          checked={setting.value === true}
          disabled={setting.value === undefined}
          aria-describedby={`${props.id}-error`}
          onChange={(event) => void setting.set(event.currentTarget.checked)}
        />
        {props.label}
      </label>
      {props.children}
    </Field>
  );
}

// A choice list over any values: each option carries its value's JSON text, so objects and
// null (an automatic or unset choice) are choices like any other.
export function ChoiceSelect<T>(props: {
  id: string;
  label: string;
  value: T | undefined;
  choices: readonly Choice<T>[];
  error: string | null;
  // The name of a value the list does not offer, while null is shown: 未選択 unless given.
  unsetLabel?: string;
  onChoose(value: T): void;
  children?: ComponentChildren;
}) {
  const current = props.value === undefined ? "" : JSON.stringify(props.value);
  const known = props.choices.some((choice) => JSON.stringify(choice.value) === current);
  return (
    <Field id={props.id} error={props.error}>
      <label for={props.id}>{props.label}</label>
      <select
        id={props.id}
        value={current}
        disabled={props.value === undefined}
        aria-describedby={`${props.id}-error`}
        onChange={(event) => props.onChoose(JSON.parse(event.currentTarget.value) as T)}
      >
        {!known && <option value={current}>{current === "null" ? (props.unsetLabel ?? ja.settings.notChosen) : current}</option>}
        {props.choices.map((choice) => (
          <option key={JSON.stringify(choice.value)} value={JSON.stringify(choice.value)}>
            {choice.label}
          </option>
        ))}
      </select>
      {props.children}
    </Field>
  );
}

export function SelectSetting<T>(props: {
  id: string;
  label: string;
  getter: string;
  setter: string;
  arg: string;
  choices: readonly Choice<T>[];
  unsetLabel?: string;
  // Told the value shown whenever it changes, for controls that depend on it.
  onValue?(value: T | undefined): void;
  children?: ComponentChildren;
}) {
  const setting = useSetting<T>(props.getter, props.setter, props.arg);
  useEffect(() => props.onValue?.(setting.value), [JSON.stringify(setting.value)]);
  return (
    <ChoiceSelect
      id={props.id}
      label={props.label}
      value={setting.value}
      choices={props.choices}
      error={setting.error}
      unsetLabel={props.unsetLabel}
      onChoose={(value) => void setting.set(value)}
    >
      {props.children}
    </ChoiceSelect>
  );
}
