// Drives the shell from the page and reports each observation as one log line "smoke: ...".
const shell = window.__razuvod;

function report(line) {
  return shell.invoke("plugin:log|log", { level: 3, message: `smoke: ${line}` });
}

async function outcome(cmd, args) {
  try {
    return `resolved ${JSON.stringify(await shell.invoke(cmd, args))}`;
  } catch (error) {
    return `rejected ${JSON.stringify(error)}`;
  }
}

function loadImage(path) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(`loaded ${image.naturalWidth}x${image.naturalHeight}`);
    image.onerror = () => resolve("refused");
    image.src = "asset://localhost" + path.split("/").map(encodeURIComponent).join("/");
  });
}

document.addEventListener("securitypolicyviolation", (event) =>
  report(`csp refused ${event.violatedDirective}`));

async function main() {
  await report(`get_version ${await outcome("get_version")}`);
  await report(`task ${await outcome("rag_chats_get", { chatId: -1 })}`);
  const page = await fetch("index.html");
  await report(`csp ${page.headers.get("content-security-policy")}`);
  await report(`os ${await outcome("plugin:os|platform")}`);
  await report(`dialog ${await outcome("plugin:dialog|open", { title: "Pick" })}`);
  await report(`unknown ${await outcome("x")}`);
  await report(`arguments ${await outcome("settings_set_dev_mode", {})}`);

  const event = new Promise((resolve) => shell.once("smoke-event", resolve));
  await shell.emit("cancel_download_transcription_model");
  const { payload } = await event;
  await report(`event second launch ${payload.secondLaunch}`);
  await report(`asset inside ${await loadImage(payload.inside)}`);
  await report(`asset outside ${await loadImage(payload.outside)}`);
  await report(`asset dot-dot ${await loadImage(payload.inside + "/../../images2/beside.png")}`);
  await report(`asset large ${await loadImage(payload.large)}`);

  // A new-window link goes to the opener, whose scope refuses mail links: no window, no launch.
  const newWindow = document.createElement("a");
  newWindow.href = "mailto:smoke@example.org";
  newWindow.target = "_blank";
  document.body.append(newWindow);
  // The shim's own call has no caller to answer, so its rejection surfaces as unhandled.
  const refused = new Promise((resolve) =>
    window.addEventListener("unhandledrejection", (event) => resolve(event.reason), { once: true }));
  newWindow.click();
  await report(`new window ${JSON.stringify(await refused)}`);

  const navigation = document.createElement("a");
  navigation.href = "https://example.org/";
  document.body.append(navigation);
  navigation.click();

  shell.onCloseRequested(async () => {
    await report(`close requested at ${location.href}`);
    await shell.invoke("plugin:process|exit", { code: 0 });
  });
  await shell.emit("cancel_download_transcription_model");
}

main().catch((error) => report(`failed ${error}`));
