import { useState } from "preact/hooks";
import { ja } from "../../i18n/ja";
import { DeveloperSection } from "./DeveloperSection";
import { DiagnosticsTab } from "./DiagnosticsTab";
import { GlossaryTab } from "./GlossaryTab";
import { GpuTab } from "./GpuTab";
import { LlmTab } from "./LlmTab";
import { RecordingTab } from "./RecordingTab";
import { SpeakersTab } from "./SpeakersTab";
import { TranscriptionTab } from "./TranscriptionTab";

const TABS = [
  { id: "recording", title: ja.settings.recording, Panel: RecordingTab },
  { id: "transcription", title: ja.settings.transcription, Panel: TranscriptionTab },
  { id: "llm", title: ja.settings.llm, Panel: LlmTab },
  { id: "gpu", title: ja.settings.gpu, Panel: GpuTab },
  { id: "speakers", title: ja.settings.speakers, Panel: SpeakersTab },
  { id: "glossary", title: ja.settings.glossary, Panel: GlossaryTab },
  { id: "diagnostics", title: ja.settings.diagnostics, Panel: DiagnosticsTab },
] as const;

type TabId = (typeof TABS)[number]["id"];

export function SettingsPage() {
  const [current, setCurrent] = useState<TabId>("recording");
  const tab = TABS.find((t) => t.id === current)!;
  return (
    <section aria-labelledby="page-title">
      <h1 id="page-title" tabIndex={-1}>{ja.pages.settings}</h1>
      <div role="tablist" aria-label={ja.settings.tabs} class="tabs">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`tab-${t.id}`}
            aria-selected={t.id === current}
            aria-controls={`panel-${t.id}`}
            onClick={() => setCurrent(t.id)}
          >
            {t.title}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`panel-${tab.id}`} aria-labelledby={`tab-${tab.id}`} class="tab-panel">
        <tab.Panel key={tab.id} />
      </div>
      <DeveloperSection />
    </section>
  );
}
