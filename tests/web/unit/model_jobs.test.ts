import assert from "node:assert/strict";
import { test } from "node:test";
import { CANCEL_DOWNLOAD_EVENT, type JobsState, ModelJobs } from "../../../gui/web/src/pages/ai-models/model_jobs";
import { ja } from "../../../gui/web/src/i18n/ja";
import { deferred, FakeIpc } from "./fakes";

const MODEL = "TranscribeLightWeight";

function start() {
  const ipc = new FakeIpc();
  const download = deferred<unknown>();
  const check = deferred<unknown>();
  ipc.answer = (cmd) =>
    cmd === "model_start_download" ? download.promise : cmd === "model_check_ai_model_hash" ? check.promise : Promise.resolve(null);
  const states: JobsState[] = [];
  const finished: string[] = [];
  const jobs = new ModelJobs(ipc, (state) => states.push(state), (model) => finished.push(model));
  return { ipc, download, check, jobs, finished, last: () => states[states.length - 1]! };
}

const progress = (progressValue: unknown) => ({ file: "2f038bdf.bin", progressStr: "1.0 MiB / 2.0 MiB", progress: progressValue as number, isFinished: false });

test("a download shows its progress, then verifies without force and reports success", async () => {
  const c = start();
  const done = c.jobs.download(MODEL);
  c.jobs.onDownloadProgress(progress(0.5));
  assert.deepEqual(c.last().job, {
    phase: "downloading", model: MODEL, file: "2f038bdf.bin", progressStr: "1.0 MiB / 2.0 MiB", fraction: 0.5, cancelling: false,
  });
  c.jobs.onDownloadProgress(progress(null));
  assert.equal(c.last().job!.phase === "downloading" && c.last().job!.fraction, null, "no fraction: indeterminate");
  c.download.resolve(null);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(c.last().job, { phase: "verifying", model: MODEL, fraction: null });
  c.jobs.onHashProgress({ status: "Progressing", modelType: MODEL, progress: 0.25 });
  assert.deepEqual(c.last().job, { phase: "verifying", model: MODEL, fraction: 0.25 });
  c.check.resolve(true);
  await done;
  assert.deepEqual(c.last(), { job: null, notices: { [MODEL]: { kind: "verified", text: ja.aiModels.verified } } });
  assert.deepEqual(c.ipc.calls, [
    { cmd: "model_start_download", args: { modelType: MODEL } },
    { cmd: "model_check_ai_model_hash", args: { modelType: MODEL, force: false } },
  ]);
  assert.deepEqual(c.finished, [MODEL]);
});

test("a verification that fails, by its answer or by a Failed event, says the files were deleted", async () => {
  for (const [answer, status] of [
    [false, "Success"],
    [true, "Failed"],
  ] as const) {
    const c = start();
    const done = c.jobs.verify(MODEL, true);
    c.jobs.onHashProgress({ status, modelType: null, progress: 1 });
    c.check.resolve(answer);
    await done;
    assert.deepEqual(c.last().notices[MODEL], { kind: "failed", text: ja.aiModels.filesDeleted });
    assert.deepEqual(c.ipc.calls, [{ cmd: "model_check_ai_model_hash", args: { modelType: MODEL, force: true } }]);
  }
});

test("a cancelled download sends the cancel event once and is not verified", async () => {
  const c = start();
  const done = c.jobs.download(MODEL);
  await c.jobs.cancel();
  await c.jobs.cancel();
  assert.equal(c.last().job!.phase === "downloading" && c.last().job!.cancelling, true);
  c.download.resolve(null);
  await done;
  assert.deepEqual(c.last(), { job: null, notices: { [MODEL]: { kind: "cancelled", text: ja.aiModels.cancelled } } });
  assert.deepEqual(c.ipc.calls.map((call) => call.cmd), ["model_start_download", "plugin:event|emit"]);
  assert.deepEqual(c.ipc.calls[1]!.args, { event: CANCEL_DOWNLOAD_EVENT, payload: null });
});

test("a failed download shows the back-end's text and frees the page for the next job", async () => {
  const c = start();
  const done = c.jobs.download(MODEL);
  c.download.reject({ type: "Other", details: "x", message: "Model file has no download address yet: 2f038bdf.bin" });
  await done;
  assert.deepEqual(c.last().notices[MODEL], { kind: "error", text: "処理に失敗しました。\nModel file has no download address yet: 2f038bdf.bin" });
  assert.equal(c.last().job, null);
  void c.jobs.download("TranscribeHighPrecision");
  assert.equal(c.last().job!.model, "TranscribeHighPrecision");
  assert.equal(c.last().notices[MODEL]!.kind, "error", "another model's notice stays");
});

test("one job at a time: a second download or verification while one runs is ignored", async () => {
  const c = start();
  void c.jobs.download(MODEL);
  await c.jobs.download("TranscribeHighPrecision");
  await c.jobs.verify("TranscribeHighPrecision", true);
  assert.equal(c.last().job!.model, MODEL);
  assert.deepEqual(c.ipc.calls.map((call) => call.cmd), ["model_start_download"]);
});

test("progress events while no download runs, and another model's check events, change nothing", () => {
  const c = start();
  c.jobs.onDownloadProgress(progress(0.5));
  c.jobs.onHashProgress({ status: "Failed", modelType: MODEL, progress: 1 });
  assert.deepEqual(c.jobs.state, { job: null, notices: {} });
  void c.jobs.verify(MODEL, true);
  c.jobs.onHashProgress({ status: "Progressing", modelType: "TranscribeHighPrecision", progress: 0.7 });
  assert.deepEqual(c.last().job, { phase: "verifying", model: MODEL, fraction: null });
});
