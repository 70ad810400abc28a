import { useEffect, useState } from "preact/hooks";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import { ja } from "../../i18n/ja";
import { type DeveloperTools, loadDeveloperTools } from "./dev_gate";

// Shown only in developer mode.
export function DeveloperSection() {
  const { ipc } = useServices();
  const [tools, setTools] = useState<DeveloperTools | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    loadDeveloperTools(ipc).then(setTools, (rejection) => setFailure(errorText(rejection)));
  }, [ipc]);
  if (tools === null) return <ErrorText id="developer-error" text={failure} />;
  return (
    <section id="developer-section" aria-labelledby="developer-title">
      <h2 id="developer-title">{ja.settings.developer}</h2>
      <h3>{ja.settings.localModels}</h3>
      <ul>
        {tools.localModels.map((model) => (
          <li key={model.name}>
            {model.name}: {model.path}
          </li>
        ))}
      </ul>
    </section>
  );
}
