// Makes each call of the program's list in order and reports its answer as one log line
// "calls: {index} resolved|rejected {answer as JSON}"; then "calls: done" and the exit.
const shell = window.__razuvod;

function report(line) {
  return shell.invoke("plugin:log|log", { level: 3, message: `calls: ${line}` });
}

async function main() {
  const listed = new Promise((resolve) => shell.once("calls", resolve));
  await shell.emit("cancel_download_transcription_model");
  const { payload } = await listed;
  for (const [index, [cmd, args]] of payload.entries()) {
    try {
      await report(`${index} resolved ${JSON.stringify(await shell.invoke(cmd, args))}`);
    } catch (error) {
      await report(`${index} rejected ${JSON.stringify(error)}`);
    }
  }
  await report("done");
  await shell.invoke("plugin:process|exit", { code: 0 });
}

main().catch((error) => report(`failed ${error}`));
