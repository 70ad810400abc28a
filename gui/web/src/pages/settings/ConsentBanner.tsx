import { useEffect, useState } from "preact/hooks";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import { errorText } from "../../error_text";
import { ja } from "../../i18n/ja";

// Asks for the diagnostics consent once: shown only while it was never answered.
export function ConsentBanner() {
  const { ipc } = useServices();
  const [unanswered, setUnanswered] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    ipc.invoke("settings_get_send_diagnosis_consent").then(
      (consent) => setUnanswered(consent === null),
      (rejection) => setFailure(errorText(rejection)),
    );
  }, [ipc]);
  const answer = async (sendDiagnosis: boolean) => {
    try {
      await ipc.invoke("settings_set_send_diagnosis", { sendDiagnosis });
      setUnanswered(false);
      setFailure(null);
    } catch (rejection) {
      setFailure(errorText(rejection));
    }
  };
  if (!unanswered) return <ErrorText id="consent-error" text={failure} />;
  return (
    <aside id="consent-banner" class="banner" aria-labelledby="consent-question">
      <p id="consent-question">{ja.consent.question}</p>
      <button type="button" id="consent-accept" onClick={() => void answer(true)}>
        {ja.consent.accept}
      </button>
      <button type="button" id="consent-decline" onClick={() => void answer(false)}>
        {ja.consent.decline}
      </button>
      <ErrorText id="consent-error" text={failure} />
    </aside>
  );
}
