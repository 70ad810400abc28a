import { ja } from "../../i18n/ja";

// The system-audio device keeps its back-end name, which saved device choices and the names of
// its recording files use; the page shows it in Japanese.
const DEVICE_LABELS: Record<string, string> = {
  "Default speaker": ja.transcript.defaultSpeaker,
};

export function deviceNameText(name: string): string {
  return DEVICE_LABELS[name] ?? name;
}
