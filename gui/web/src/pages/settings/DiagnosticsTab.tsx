import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { LabelledValues } from "../../components/LabelledValues";
import { useServices } from "../../context";
import type { SysInfo } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { CheckSetting } from "./fields";
import { useAnswer } from "./setting";

const gib = (value: number) => `${value.toFixed(1)} GiB`;

// A device as the back end describes it ("GPU (Discrete) - Memory: 8.00 GiB, Used: 2.00 GiB"),
// its memory figures under Japanese labels.
export function graphicsText(description: string): string {
  return description.replace(/ - Memory: ([\d.]+) GiB, Used: ([\d.]+) GiB$/, `（${ja.settings.sysInfo.deviceMemory("$1", "$2")}）`);
}

// The machine's description, each value with its label and unit.
function SystemInfo({ info }: { info: SysInfo }) {
  const t = ja.settings.sysInfo;
  const rows: [string, string][] = [
    [t.os, `${info.os} ${info.osVersion}`],
    [t.kernel, info.kernelVersion],
    [t.processor, info.processor],
    [t.memory, `${gib(info.memoryUsed)} / ${gib(info.memory)}`],
    [t.graphics, info.graphics.length > 0 ? info.graphics.map(graphicsText).join("、") : ja.settings.noDevice],
  ];
  return <LabelledValues rows={rows} className="facts" />;
}

export function DiagnosticsTab() {
  const { ipc } = useServices();
  const version = useAnswer<string>("get_version");
  const sysInfo = useAnswer<SysInfo>("get_sys_info");
  const { failure, attempt: run } = useAttempt();
  const reset = async () => {
    const confirmed = await ipc.invoke("plugin:dialog|ask", { message: ja.settings.resetConfirm, kind: "warning" });
    if (confirmed !== true) return;
    // The uninstaller is never run from here: only the settings are reset.
    await run(() =>
      ipc.invoke("reset_settings", { settings: true, logs: false, downloads: false, runUninstaller: false }),
    );
  };
  return (
    <>
      <CheckSetting
        id="send-diagnosis"
        label={ja.settings.consent}
        getter="settings_is_send_diagnosis"
        setter="settings_set_send_diagnosis"
        arg="sendDiagnosis"
      />
      <dl>
        <dt>{ja.settings.version}</dt>
        <dd id="app-version">{version.value ?? ""}</dd>
        <dt>{ja.settings.systemInfo}</dt>
        <dd id="sys-info">{sysInfo.value && <SystemInfo info={sysInfo.value} />}</dd>
      </dl>
      <div class="control">
        <button type="button" id="open-log-dir" onClick={() => void run(() => ipc.invoke("open_log_dir"))}>
          {ja.settings.openLogDir}
        </button>
        <button type="button" id="reset-settings" onClick={() => void reset()}>
          {ja.settings.resetSettings}
        </button>
      </div>
      <ErrorText id="diagnostics-error" text={failure ?? version.error ?? sysInfo.error} />
    </>
  );
}
