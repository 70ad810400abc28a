// The stand-in page until the front-end is built: it shows the version and, when the window is
// asked to close, shuts the engine down before the application exits.
const FORCE_EXIT_OFFER_MS = 5000;

window.__razuvod.invoke("get_version").then((version) => {
  document.getElementById("version").textContent = version;
});

// Offers to quit at once, for a shutdown that takes too long or failed.
function offerForceExit(reason) {
  if (document.getElementById("force-exit")) return;
  const warning = document.createElement("p");
  warning.setAttribute("role", "alert");
  warning.textContent =
    reason ??
    "終了処理に時間がかかっています。強制終了すると、録音中のデータが不完全になる可能性があります。";
  const button = document.createElement("button");
  button.id = "force-exit";
  button.type = "button";
  button.textContent = "強制終了";
  button.addEventListener("click", () => window.__razuvod.invoke("force_exit_system"));
  document.body.append(warning, button);
  button.focus();
}

let closing = false;
window.__razuvod.onCloseRequested(async () => {
  if (closing) return;
  closing = true;
  document.getElementById("closing").hidden = false;
  const offer = setTimeout(offerForceExit, FORCE_EXIT_OFFER_MS);
  try {
    await window.__razuvod.invoke("finalize_system");
  } catch (error) {
    clearTimeout(offer);
    offerForceExit(typeof error === "string" ? error : error.message);
    return;
  }
  clearTimeout(offer);
  await window.__razuvod.invoke("plugin:process|exit", { code: 0 });
});
