import { useEffect, useState } from "preact/hooks";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  TranscriptExportConfig,
  TranscriptExportTextConfig,
  TranscriptInstanceKeyView,
  TranscriptSummaryExportConfig,
  TranscriptSummaryExportFormat,
  TranscriptSummaryV1,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";

// The export formats with the file extension each is saved under.
const TRANSCRIPT_FORMATS: Record<TranscriptExportConfig["format"], string> = { Text: "txt", Csv: "csv", DevelopCsv: "csv", Xlsx: "xlsx", Docx: "docx" };
const SUMMARY_FORMATS: Record<TranscriptSummaryExportFormat, string> = { Text: "txt", Markdown: "md", Docx: "docx" };
type TranscriptFormat = TranscriptExportConfig["format"];
type SummaryFormat = TranscriptSummaryExportFormat;

// The transcript export's configuration: only the text format takes its columns.
function transcriptExportConfig(format: TranscriptFormat, columns: TranscriptExportTextConfig): TranscriptExportConfig {
  return format === "Text" ? { format, config: columns } : { format };
}

function Check(props: { id: string; label: string; checked: boolean; onChange(on: boolean): void }) {
  return (
    <label>
      <input type="checkbox" id={props.id} checked={props.checked} onChange={(event) => props.onChange(event.currentTarget.checked)} />
      {props.label}
    </label>
  );
}

// What each format is called on the page.
const FORMAT_LABELS: Record<TranscriptFormat | SummaryFormat, string> = ja.transcript.formats;

function FormatSelect<T extends string>(props: { id: string; value: T; formats: readonly T[]; onChange(value: T): void }) {
  return (
    <>
      <label for={props.id}>{ja.transcript.format}</label>
      <select id={props.id} value={props.value} onChange={(event) => props.onChange(event.currentTarget.value as T)}>
        {props.formats.map((format) => (
          <option key={format} value={format}>
            {FORMAT_LABELS[format as TranscriptFormat | SummaryFormat] ?? format}
          </option>
        ))}
      </select>
    </>
  );
}

// Writes a session's transcript or its summaries to a file the user picks.
export function ExportDialog({ instanceKey: key, onClose }: { instanceKey: TranscriptInstanceKeyView; onClose(): void }) {
  const { ipc } = useServices();
  const [format, setFormat] = useState<TranscriptFormat>("Text");
  const [columns, setColumns] = useState<TranscriptExportTextConfig>({ speakerName: true, startTime: true, endTime: false });
  const [summaryFormat, setSummaryFormat] = useState<SummaryFormat>("Markdown");
  const [sections, setSections] = useState(true);
  const [final, setFinal] = useState(true);
  const [notice, setNotice] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // The summaries are offered for export only once there is one: none would give an empty file.
  const [summaries, setSummaries] = useState<TranscriptSummaryV1[] | undefined>(undefined);
  useEffect(() => {
    ipc.invoke("transcript_instance_get_all_summaries", { key }).then(
      (answer) => setSummaries(answer as TranscriptSummaryV1[]),
      (rejection) => setFailure(errorText(rejection)),
    );
  }, [ipc, key.idx, key.version]);
  const hasSection = summaries?.some((summary) => !summary.isFinal) ?? false;
  const hasFinal = summaries?.some((summary) => summary.isFinal) ?? false;

  const exportTo = async (extension: string, cmd: string, config: unknown) => {
    try {
      const path = await ipc.invoke("plugin:dialog|save", {
        title: ja.transcript.exportTitle,
        defaultPath: `transcript.${extension}`,
        filters: [{ name: extension, extensions: [extension] }],
      });
      if (typeof path !== "string") return;
      await ipc.invoke(cmd, { key, path, config });
      setNotice(ja.transcript.exported(path));
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
  };

  return (
    <div class="modal-backdrop">
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby="export-title" id="export-dialog">
        <h2 id="export-title">{ja.transcript.exportTitle}</h2>
        <fieldset>
          <legend>{ja.transcript.exportTranscript}</legend>
          <div class="control">
            <FormatSelect<TranscriptFormat> id="export-format" value={format} formats={Object.keys(TRANSCRIPT_FORMATS) as TranscriptFormat[]} onChange={setFormat} />
          </div>
          {format === "Text" && (
            <div class="control">
              <Check id="export-speaker" label={ja.transcript.withSpeaker} checked={columns.speakerName} onChange={(on) => setColumns({ ...columns, speakerName: on })} />
              <Check id="export-start" label={ja.transcript.withStart} checked={columns.startTime} onChange={(on) => setColumns({ ...columns, startTime: on })} />
              <Check id="export-end" label={ja.transcript.withEnd} checked={columns.endTime} onChange={(on) => setColumns({ ...columns, endTime: on })} />
            </div>
          )}
          <button
            type="button"
            id="export-transcript"
            onClick={() => void exportTo(TRANSCRIPT_FORMATS[format], "transcript_instance_export_transcript_to_file", transcriptExportConfig(format, columns))}
          >
            {ja.transcript.exportTranscript}
          </button>
        </fieldset>
        <fieldset id="export-summaries-section" aria-busy={summaries === undefined ? "true" : "false"}>
          <legend>{ja.transcript.exportSummaries}</legend>
          {summaries !== undefined && !hasSection && !hasFinal && (
            <p id="export-no-summaries" class="hint-text">
              {ja.transcript.noSummaries}
            </p>
          )}
          {(hasSection || hasFinal) && (
            <>
              <div class="control">
                <FormatSelect<SummaryFormat> id="export-summary-format" value={summaryFormat} formats={Object.keys(SUMMARY_FORMATS) as SummaryFormat[]} onChange={setSummaryFormat} />
              </div>
              <div class="control">
                {hasSection && <Check id="export-sections" label={ja.transcript.sectionSummaries} checked={sections} onChange={setSections} />}
                {hasFinal && <Check id="export-final" label={ja.transcript.finalSummary} checked={final} onChange={setFinal} />}
              </div>
              <button
                type="button"
                id="export-summaries"
                disabled={!(sections && hasSection) && !(final && hasFinal)}
                onClick={() =>
                  void exportTo(SUMMARY_FORMATS[summaryFormat], "transcript_instance_export_summaries_to_file", {
                    format: summaryFormat,
                    sectionSummaries: sections && hasSection,
                    finalSummary: final && hasFinal,
                  } satisfies TranscriptSummaryExportConfig)
                }
              >
                {ja.transcript.exportSummaries}
              </button>
            </>
          )}
        </fieldset>
        {notice && (
          <p id="export-notice" role="status">
            {notice}
          </p>
        )}
        <ErrorText id="export-error" text={failure} />
        <button type="button" id="close-export" onClick={onClose}>
          {ja.transcript.close}
        </button>
      </div>
    </div>
  );
}
