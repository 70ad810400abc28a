import { useEffect, useState } from "preact/hooks";
import { forceExit, type ClosingState } from "./closing";
import { ClosingDialog } from "./components/ClosingDialog";
import { Layout } from "./components/Layout";
import { useServices } from "./context";
import { NotFoundPage } from "./pages/NotFoundPage";
import { AiModelsPage } from "./pages/ai-models/AiModelsPage";
import { RagPage } from "./pages/rag/RagPage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { TranscriptPage } from "./pages/transcript/TranscriptPage";
import { TranscriptHistoryPage } from "./pages/transcript-history/TranscriptHistoryPage";
import { routeFor, type Route } from "./routes";

function Page({ route }: { route: Route | null }) {
  if (route === null) return <NotFoundPage />;
  if (route.id === "transcript") return <TranscriptPage />;
  if (route.id === "transcript-history") return <TranscriptHistoryPage />;
  if (route.id === "settings") return <SettingsPage />;
  if (route.id === "ai-models") return <AiModelsPage />;
  return <RagPage />;
}

export function App({ closing }: { closing: ClosingState }) {
  const { ipc } = useServices();
  const [hash, setHash] = useState(window.location.hash);
  useEffect(() => {
    const onChange = () => setHash(window.location.hash);
    window.addEventListener("hashchange", onChange);
    // A change between the first render and this listener is not lost.
    onChange();
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  const route = routeFor(hash);
  useEffect(() => {
    document.title = route ? `${route.title} - Razuvod` : "Razuvod";
    // The new page's heading takes the focus, so keyboard users start there.
    document.getElementById("page-title")?.focus();
  }, [route?.id]);

  return (
    <>
      <Layout current={route}>
        <Page route={route} />
      </Layout>
      <ClosingDialog state={closing} onForceExit={() => void forceExit(ipc)} />
    </>
  );
}
