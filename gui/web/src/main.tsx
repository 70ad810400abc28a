import "./app.css";
import { render } from "preact";
import { App } from "./App";
import { browserTimer, closeApplication, type ClosingState, NOT_CLOSING } from "./closing";
import { ServicesContext, type Services } from "./context";
import { EventHub } from "./hub";
import { onCloseRequested, shimIpc } from "./ipc";
import { forwardLogs } from "./log_forwarding";
import type { TranscriberState } from "./generated/bindings";
import { TRANSCRIBER_STATE_EVENT } from "./transcriber_progress";

const ipc = shimIpc();
forwardLogs(ipc);
const services: Services = { ipc, hub: new EventHub(ipc) };
const root = document.getElementById("app")!;

function show(closing: ClosingState) {
  render(
    <ServicesContext.Provider value={services}>
      <App closing={closing} />
    </ServicesContext.Provider>,
    root,
  );
}

// Kept for the closing dialog, which shows the backlog at once. Read once as well, since a
// reloaded page has missed the events before it; an event that came first wins over the read.
let transcriber: TranscriberState | null = null;
void ipc.listen(TRANSCRIBER_STATE_EVENT, ({ payload }) => (transcriber = payload as TranscriberState));
ipc.invoke("get_transcriber_state").then(
  (answer) => (transcriber ??= answer as TranscriberState),
  () => undefined,
);

let closing = false;
onCloseRequested(() => {
  if (closing) return;
  closing = true;
  void closeApplication(ipc, browserTimer, show, transcriber);
});
show(NOT_CLOSING);
