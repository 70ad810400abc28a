// The stand-in page until the front-end is built: it shows the version and lets the
// application quit through its close handler.
window.__razuvod.invoke("get_version").then((version) => {
  document.getElementById("version").textContent = version;
});
window.__razuvod.onCloseRequested(() => window.__razuvod.invoke("plugin:process|exit", { code: 0 }));
