"""Ctrl+Q at a random moment in each state the application can be driven into: every quit must
end the application with status 0, without a panic. One run per state by default;
RAZUVOD_QUIT_STRESS_RUNS asks for more (the states taken in turn), RAZUVOD_QUIT_STRESS_SEED
repeats the moments of an earlier run, which each run prints."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest
import wave
from pathlib import Path

from selenium.common.exceptions import WebDriverException

from harness import AppTestCase
from test_soak import CHAT_MODEL, CHAT_MODEL_FILE, EMBEDDED_FILES, WHISPER_FILE
from x11_input import press_ctrl_q

FIXTURES = Path(os.environ["RAZUVOD_FIXTURES"])
HISTORY_FIXTURE = os.environ["RAZUVOD_HISTORY_FIXTURE"]
# The 4B instruct model's file holds the scripted model, which writes a short answer and stops;
# it answers the chat and summarises the recordings.
LLM, LLM_FILE = CHAT_MODEL, CHAT_MODEL_FILE
# The speech clip this many times over: the tiny model is still transcribing it when the quit
# comes, so a stop leaves a backlog.
LONG_CLIP_REPEATS = 8
DOCUMENTS = 200

STATES = [
    "idle",
    "file_recording",
    "live_recording",
    "paused",
    "stopping_with_backlog",
    "llm_postprocessing",
    "reopened_unfinished_session",
    "chat_streaming",
    "ingest_running",
]
RUNS = int(os.environ.get("RAZUVOD_QUIT_STRESS_RUNS", len(STATES)))
SEED = int(os.environ.get("RAZUVOD_QUIT_STRESS_SEED", random.randrange(1 << 32)))
# The quit comes this long, at most, after the state was reached.
MAX_DELAY_S = 3.0
# However much is pending, the shutdown is bounded: the application must be gone by then. A
# recogniser call under way when the quit comes is waited for, which on a loaded machine takes
# the tiny model about twice the length of its audio.
QUIT_BOUND_S = 180

# Presses the button of the quit question once it shows; answers once pressed.
PRESS_WHEN_ASKED = r"""
const [id, done] = arguments;
const press = () => {
  const button = document.getElementById(id);
  if (button === null) return false;
  button.click();
  done("pressed");
  return true;
};
if (!press()) {
  const observer = new MutationObserver(() => { if (press()) observer.disconnect(); });
  observer.observe(document.body, { childList: true, subtree: true });
}
"""

# Drives the application into the state through the page's commands, as the page does; answers
# "ok" once the state is reached, else the failure.
DRIVE = r"""
const [state, config, done] = arguments;
const shim = window.__razuvod;
const startFrom = async (addInputs) => {
  await shim.invoke("setup_reset");
  await addInputs();
  await shim.invoke("setup_set_use_transcription_model_type", { modelType: "TranscribeLightWeight" });
  await shim.invoke("setup_set_transcription_lang", { lang: "English" });
  await shim.invoke("setup_set_output_dir", { path: config.outputDir });
  await shim.invoke("setup_set_speakers_from_store", { speakers: [] });
  return await shim.invoke("engine_start");
};
const startFile = (clip) =>
  startFrom(() => shim.invoke("setup_add_audio_file_input", { filePath: clip, outputType: "Text" }));
const rowsOf = (key) => shim.invoke("transcript_instance_get_all_transcript_data", { key });
const firstRows = async (key) => {
  while ((await rowsOf(key)).length === 0) await new Promise((resolve) => setTimeout(resolve, 100));
};
const stop = (key) => shim.invoke("transcript_pipeline_stop_capture")
  .then(() => shim.invoke("engine_stop"))
  .then(() => shim.invoke("transcript_instance_postprocess", { key }))
  .catch(() => {});
const STATES = {
  idle: async () => {},
  file_recording: () => startFile(config.clip),
  live_recording: () => startFrom(async () => {
    const listed = await shim.invoke("list_loopback_devices");
    if (listed.length === 0) throw "no loopback device";
    for (const outputType of ["Audio", "Text"]) {
      await shim.invoke("setup_add_output_device_output", { device: 0, outputType });
    }
  }),
  paused: async () => {
    await startFile(config.clip);
    await shim.invoke("engine_pause_capture");
  },
  // The file is read far faster than the tiny model transcribes it; the stop is not awaited:
  // the quit comes while the backlog is transcribed.
  stopping_with_backlog: async () => {
    const key = await startFile(config.longClip);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    stop(key);
  },
  llm_postprocessing: async () => {
    await shim.invoke("settings_set_summarize_transcript", { enabled: true });
    await shim.invoke("settings_set_summarize_transcript_model", { model: config.llm });
    const key = await startFile(config.clip);
    await firstRows(key);
    stop(key);
  },
  reopened_unfinished_session: async () => {
    const query = { titleFilter: null, dateFrom: null, dateTo: null, speakerCountMin: null, speakerCountMax: null,
                    durationMin: null, durationMax: null, finishedOnly: null, participantFilter: null,
                    tagFilter: null, orderBy: "CreatedAt", orderDesc: true, limit: 50, offset: 0 };
    const { entries } = await shim.invoke("transcript_get_history_list", { query });
    const unfinished = entries.find((entry) => !entry.finishedAt);
    if (!unfinished) throw "no unfinished session in " + JSON.stringify(entries.map((e) => e.finishedAt));
    await shim.invoke("transcript_restore_transcript_session", { sessionId: unfinished.sessionId });
  },
  // The answer is not awaited: the quit comes while it streams.
  chat_streaming: async () => {
    await shim.invoke("settings_set_chat_llm_model", { model: config.llm });
    const chat = await shim.invoke("rag_chats_create", { req: { title: "quit", sourceIds: [] } });
    shim.invoke("rag_messages_send", { chatId: chat.id, content: "question", sourceIds: null, model: null,
                                       streamKey: "quit", attachments: null }).catch(() => {});
  },
  ingest_running: async () => {
    await shim.invoke("rag_sources_create", { req: { name: "documents", type: "folder", path: config.documents } });
  },
};
STATES[state]().then(() => done("ok"), (e) => done("failed: " + JSON.stringify(e instanceof Error ? e.message : e)));
"""

WAIT = "const [ms, done] = arguments; setTimeout(done, ms);"


def copy_clip(source, target, repeats):
    with wave.open(str(source)) as clip:
        params, frames = clip.getparams(), clip.readframes(clip.getnframes())
    with wave.open(str(target), "wb") as copy:
        copy.setparams(params)
        copy.writeframes(frames * repeats)


class QuitStress(AppTestCase):
    def setUp(self):
        super().setUp()
        data = self.home / "data" / "razuvod"
        models = data / "resources" / "models"
        models.mkdir(parents=True)
        shutil.copyfile(FIXTURES / "whisper_tiny.bin", models / WHISPER_FILE)
        shutil.copyfile(FIXTURES / "llama_tiny_scripted.gguf", models / LLM_FILE)
        embedded = data / "resources" / "embedded"
        embedded.mkdir()
        for name, fixture in EMBEDDED_FILES.items():
            shutil.copyfile(FIXTURES / fixture, embedded / name)
        # Past sessions, the last of them unfinished.
        subprocess.run([HISTORY_FIXTURE, str(data), str(self.home / "recordings")], check=True)
        self.output_dir = self.home / "sessions"
        self.output_dir.mkdir()
        self.long_clip = self.home / "long.wav"
        copy_clip(FIXTURES / "speech.wav", self.long_clip, LONG_CLIP_REPEATS)
        self.documents = self.home / "documents"
        self.documents.mkdir()
        for i in range(DOCUMENTS):
            (self.documents / f"memo-{i:03d}.txt").write_text(f"議事メモ {i}: 次回の設計レビューは火曜日の午後です。\n" * 40)
        # A short runtime folder, so that the LLM worker's socket path fits.
        runtime = tempfile.mkdtemp(prefix="rzq")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.environ["XDG_RUNTIME_DIR"] = runtime

    def quit_now_when_asked(self, d):
        """A quit with transcription pending asks whether to wait for it: the stress answers
        "quit now", which must still leave the application with status 0."""
        try:
            d.execute_async_script(PRESS_WHEN_ASKED, "quit-now")
        except WebDriverException:
            pass  # the application went without asking, taking its page along

    def quit_at_random(self, state, delay_s):
        d = self.start()
        d.set_script_timeout(120)
        config = {"outputDir": str(self.output_dir), "clip": str(FIXTURES / "speech.wav"),
                  "longClip": str(self.long_clip), "documents": str(self.documents), "llm": LLM}
        self.assertEqual(d.execute_async_script(DRIVE, state, config), "ok")
        d.execute_async_script(WAIT, int(delay_s * 1000))
        press_ctrl_q(self.display.name)
        self.quit_now_when_asked(d)
        self.assertEqual(self.exit_status(timeout=QUIT_BOUND_S), 0)
        data = self.home / "data" / "razuvod"
        self.assertFalse((data / "crash.log").exists(), "the quit panicked")
        panics = [line for line in (data / "log.log").read_text(errors="replace").splitlines() if "panicked at" in line]
        self.assertEqual(panics, [])


def add_runs():
    moments = random.Random(SEED)
    print(f"quit stress: {RUNS} runs, RAZUVOD_QUIT_STRESS_SEED={SEED}", flush=True)
    for run in range(RUNS):
        state = STATES[run % len(STATES)]
        delay_s = round(moments.uniform(0, MAX_DELAY_S), 2)

        def test(self, state=state, delay_s=delay_s):
            self.quit_at_random(state, delay_s)

        test.__doc__ = f"{state}, quit {delay_s} s after it was reached"
        setattr(QuitStress, f"test_{run:02d}_{state}", test)


add_runs()

if __name__ == "__main__":
    unittest.main(verbosity=2)
