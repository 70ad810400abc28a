import { useCallback, useEffect, useState } from "preact/hooks";
import { ErrorText } from "../components/ErrorText";
import { useEvent, useServices } from "../context";
import { errorText } from "../error_text";
import { ja } from "../i18n/ja";

function deviceName(device: unknown): string {
  if (typeof device === "object" && device !== null && "name" in device) {
    return String((device as { name: unknown }).name);
  }
  return typeof device === "string" ? device : JSON.stringify(device);
}

export function TranscriptPage() {
  const { ipc } = useServices();
  const [devices, setDevices] = useState<unknown[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setDevices((await ipc.invoke("list_input_devices")) as unknown[]);
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    } finally {
      setLoading(false);
    }
  }, [ipc]);

  // Subscribed before loading: a change that lands in between is not lost.
  useEvent("transcript-device-connection-event", () => void load());
  useEffect(() => void load(), [load]);

  return (
    <section aria-labelledby="page-title">
      <h1 id="page-title" tabIndex={-1}>{ja.pages.transcript}</h1>
      <h2>{ja.inputDevices}</h2>
      <div class="control">
        <button type="button" id="reload-input-devices" onClick={() => void load()} aria-describedby="input-devices-error">
          {ja.reloadInputDevices}
        </button>
        <ErrorText id="input-devices-error" text={failure} />
      </div>
      {loading && <p aria-live="polite">{ja.loading}</p>}
      {devices !== null &&
        (devices.length === 0 ? (
          <p>{ja.noDevices}</p>
        ) : (
          <ul id="input-devices">
            {devices.map((device, index) => (
              <li key={index}>{deviceName(device)}</li>
            ))}
          </ul>
        ))}
    </section>
  );
}
