"""Minutes of mixed traffic between the page and the back end: thousands of commands of every
kind while a file recording streams its rows and levels, the scripted model streams chat answers
and the page loads chat images, with two reloads in the middle. The window must stay up, every
command must be answered exactly once, and the log must hold no error line."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse
import wave
from pathlib import Path

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from harness import PAGE_SETTLED, AppTestCase
from test_rag_chat import IMAGE_SIZE, png_bytes

FIXTURES = Path(os.environ["RAZUVOD_FIXTURES"])
HISTORY_FIXTURE = os.environ["RAZUVOD_HISTORY_FIXTURE"]
WHISPER_FILE = "2f038bdf.bin"  # the light Whisper model's file
EMBEDDED_FILES = {
    "pyannote_segmentation.onnx": "segmentation_one_speaker.onnx",
    "wespeaker_voxceleb_ecapa_tdnn512.onnx": "speaker_embedding.onnx",
    "rag_sentencepiece.model": "sentencepiece_unigram.model",
    "rag_embedder.onnx": "rag_echo_256.onnx",
    "rag_reranker.onnx": "rag_scores.onnx",
}
# The 4B instruct model's file holds the scripted model, which writes a short answer and stops.
CHAT_MODEL, CHAT_MODEL_FILE = "LLMQwen3_4BInstruct2507", "89bf2f9b.bin"
# The speech clip twice over: its rows come early in the load, and the chat's answers, which
# wait while the tiny model transcribes, get the rest of it.
CLIP_REPEATS = 2
IMAGE_COUNT = 4
# Three phases of load with a reload between each two; about three minutes in all.
PHASES = 3
PHASE_S = 45
DRAIN_S = 120
ANY_ERROR = re.compile(r"^\S+\s+ERROR ")

KINDS = {"probe", "inPlace", "badArgs", "plugin", "instances", "history", "historyList", "chats", "messages",
         "noChat", "rows", "edit", "rename"}
# Installed into each page load: workers that keep calls of every kind in flight, check each
# answer against what its call must give, and count; a chat loop that sends a question when the
# previous answer's stream has ended; image loads through the asset scheme. The workers stop
# when `__soak.stopping` is set; `__soak.stats` holds the counts and what went wrong.
LOAD = r"""
const [config] = arguments;
const shim = window.__razuvod;
const stats = { sent: 0, settled: 0, inFlight: 0, twice: 0, outOfOrder: 0, wrong: [], kinds: {},
                events: {}, images: 0, chats: 0 };
const soak = { stats, stopping: false };
window.__soak = soak;
let serial = 0;
let lastSettled = 0;
const note = (list, text) => { if (list.length < 20) list.push(text); };
const describe = (value) => { try { return JSON.stringify(value); } catch { return String(value); } };
const isCommandError = (e) => e !== null && typeof e === "object" && !(e instanceof Error)
  && typeof e.type === "string" && typeof e.message === "string";

for (const name of ["transcript-history-updated-event", "transcript-data-event", "transcript-pipeline-status-event", "llm-stream-event",
                    "llm-stream-end-event", "llm-stream-error-event", "transcript-instance-state-event"]) {
  shim.listen(name, () => { stats.events[name] = (stats.events[name] ?? 0) + 1; });
}

// Each kind makes one call and says what its answer must be: `ok` for a result, `fails` for a
// rejection; a call whose answer goes the other way is wrong.
async function liveKey() {
  const keys = await shim.invoke("get_transcript_instances");
  return keys.length > 0 ? keys[keys.length - 1] : null;
}
const HISTORY_QUERY = { titleFilter: null, dateFrom: null, dateTo: null, speakerCountMin: null, speakerCountMax: null,
                        durationMin: null, durationMax: null, finishedOnly: null, participantFilter: null,
                        tagFilter: null, orderBy: "CreatedAt", orderDesc: true, limit: 50, offset: 0 };
const KINDS = {
  // The refusal of a name outside the table names it, so it shows which call it answers.
  probe: (n) => ({ call: shim.invoke(`soak_probe_${config.phase}_${n}`),
                   fails: (e) => e === `Command soak_probe_${config.phase}_${n} not found` }),
  inPlace: () => ({ call: shim.invoke("settings_get_output_dir"), ok: (v) => typeof v === "string" }),
  badArgs: () => ({ call: shim.invoke("settings_set_dev_mode", {}),
                    fails: (e) => typeof e === "string" && e.startsWith("invalid args `devMode` for command `settings_set_dev_mode`") }),
  plugin: () => ({ call: shim.invoke("plugin:os|platform"), ok: (v) => v === "linux" }),
  instances: () => ({ call: shim.invoke("get_transcript_instances"), ok: Array.isArray }),
  history: () => ({ call: shim.invoke("transcript_get_history_statistics"), ok: (v) => v !== null && typeof v === "object" }),
  historyList: () => ({ call: shim.invoke("transcript_get_history_list", { query: HISTORY_QUERY }),
                        ok: (v) => Array.isArray(v?.entries) }),
  chats: () => ({ call: shim.invoke("rag_chats_list", {}), ok: (v) => v !== null && typeof v === "object" }),
  // A past session renamed: the history sends its update to the page as an event.
  rename: (n) => ({
    call: (async () => {
      const { entries } = await shim.invoke("transcript_get_history_list", { query: HISTORY_QUERY });
      const session = entries[n % entries.length];
      return await shim.invoke("transcript_update_history_title", { sessionId: session.sessionId, newTitle: `soak ${n}` });
    })(),
    ok: (v) => v === null,
  }),
  messages: () => ({ call: shim.invoke("rag_messages_list", { chatId: config.chatId }), ok: (v) => v !== null && typeof v === "object" }),
  noChat: () => ({ call: shim.invoke("rag_chats_get", { chatId: 987654321 }), fails: isCommandError }),
  rows: () => ({
    call: (async () => {
      const key = await liveKey();
      return key === null ? [] : await shim.invoke("transcript_instance_get_all_transcript_data", { key });
    })(),
    ok: Array.isArray,
  }),
  edit: (n) => ({
    call: (async () => {
      const key = await liveKey();
      if (key === null) return null;
      const rows = await shim.invoke("transcript_instance_get_all_transcript_data", { key });
      if (rows.length === 0) return null;
      const row = rows[n % rows.length];
      return await shim.invoke("transcript_instance_transcription_set_text_variant", {
        key, transcriptionId: row.id,
        variant: { type: "manual", lang: row.lang ?? "Unknown", text: `edit ${n}`, modelName: null, modelVersion: null },
      });
    })(),
    ok: (v) => v === null,
  }),
};
const ORDER = ["probe", "inPlace", "instances", "badArgs", "probe", "history", "plugin", "rows", "probe",
               "chats", "noChat", "edit", "probe", "historyList", "messages", "rename"];

async function one(kind) {
  const n = ++serial;
  stats.sent++;
  stats.inFlight++;
  stats.kinds[kind] = (stats.kinds[kind] ?? 0) + 1;
  const expect = KINDS[kind](n);
  let settled = 0;
  const done = (resolved, value) => {
    if (++settled > 1) { stats.twice++; return; }
    stats.inFlight--;
    stats.settled++;
    if (n < lastSettled) stats.outOfOrder++;
    lastSettled = n;
    const good = resolved ? expect.ok?.(value) : expect.fails?.(value);
    if (!good) note(stats.wrong, `${kind} #${n} ${resolved ? "resolved" : "rejected"} with ${describe(value)}`);
  };
  await expect.call.then((v) => done(true, v), (e) => done(false, e instanceof Error ? `Error: ${e.message}` : e));
}

async function worker(start) {
  for (let i = start; !soak.stopping; i++) await one(ORDER[i % ORDER.length]);
}

async function images() {
  for (let i = 0; !soak.stopping; i++) {
    const image = new Image();
    image.src = `${config.images[i % config.images.length]}?load=${config.phase}-${i}`;
    try {
      await image.decode();
      if (image.naturalWidth === config.imageSize) stats.images++;
      else note(stats.wrong, `image ${image.src} is ${image.naturalWidth} wide`);
    } catch (e) {
      note(stats.wrong, `image ${image.src} failed: ${e}`);
    }
  }
}

// One question at a time: the next is sent once the stream of the previous one has ended.
async function chat() {
  for (let i = 0; !soak.stopping; i++) {
    const streamKey = `soak-${config.phase}-${i}`;
    const ended = new Promise((resolve) => {
      const stop = [];
      const finish = () => { stop.forEach((unlisten) => unlisten()); resolve(); };
      for (const name of ["llm-stream-end-event", "llm-stream-error-event"]) {
        shim.listen(name, (e) => { if (e.payload?.streamKey === streamKey) finish(); }).then((u) => stop.push(u));
      }
    });
    const expect = { call: shim.invoke("rag_messages_send", { chatId: config.chatId, content: `question ${i}`,
                                                              sourceIds: null, model: null, streamKey, attachments: null }),
                     ok: (v) => v !== null && typeof v === "object" };
    stats.sent++;
    stats.inFlight++;
    const answered = await expect.call.then((v) => [true, v], (e) => [false, e instanceof Error ? `Error: ${e.message}` : e]);
    stats.inFlight--;
    stats.settled++;
    if (!answered[0] || !expect.ok(answered[1])) {
      note(stats.wrong, `chat #${i} ${answered[0] ? "resolved" : "rejected"} with ${describe(answered[1])}`);
      continue;
    }
    stats.chats++;
    await ended;
  }
}

for (let w = 0; w < config.workers; w++) worker(w * 5);
for (let w = 0; w < 2; w++) images();
chat();
"""

# Calls sent just before a reload and never awaited: the page that made them is gone by the time
# they are answered.
BURST = r"""
const shim = window.__razuvod;
for (let i = 0; i < 64; i++) {
  shim.invoke(i % 2 ? "transcript_get_history_statistics" : "settings_get_output_dir").catch(() => {});
}
"""

START_RECORDING = r"""
const [clip, outputDir, done] = arguments;
(async () => {
  const shim = window.__razuvod;
  await shim.invoke("setup_reset");
  await shim.invoke("setup_add_audio_file_input", { filePath: clip, outputType: "Text" });
  await shim.invoke("setup_set_use_transcription_model_type", { modelType: "TranscribeLightWeight" });
  await shim.invoke("setup_set_transcription_lang", { lang: "English" });
  await shim.invoke("setup_set_output_dir", { path: outputDir });
  await shim.invoke("setup_set_speakers_from_store", { speakers: [] });
  await shim.invoke("engine_start");
  await shim.invoke("settings_set_chat_llm_model", { model: "%s" });
  const chat = await shim.invoke("rag_chats_create", { req: { title: "soak", sourceIds: [] } });
  return chat.id;
})().then(done, (e) => done("failed: " + JSON.stringify(e instanceof Error ? e.message : e)));
""" % CHAT_MODEL


class Soak(AppTestCase):
    def setUp(self):
        super().setUp()
        data = self.home / "data" / "razuvod"
        models = data / "resources" / "models"
        models.mkdir(parents=True)
        shutil.copyfile(FIXTURES / "whisper_tiny.bin", models / WHISPER_FILE)
        shutil.copyfile(FIXTURES / "llama_tiny_scripted.gguf", models / CHAT_MODEL_FILE)
        embedded = data / "resources" / "embedded"
        embedded.mkdir()
        for name, fixture in EMBEDDED_FILES.items():
            shutil.copyfile(FIXTURES / fixture, embedded / name)
        subprocess.run([HISTORY_FIXTURE, str(data), str(self.home / "recordings")], check=True)

        self.clip = self.home / "clip.wav"
        with wave.open(str(FIXTURES / "speech.wav")) as source:
            params, frames = source.getparams(), source.readframes(source.getnframes())
        with wave.open(str(self.clip), "wb") as clip:
            clip.setparams(params)
            clip.writeframes(frames * CLIP_REPEATS)
        self.output_dir = self.home / "sessions"
        self.output_dir.mkdir()

        images = data / "rag_chat" / "images" / "chat-soak"
        images.mkdir(parents=True)
        self.images = []
        for i in range(IMAGE_COUNT):
            path = images / f"board-{i}.png"
            path.write_bytes(png_bytes())
            self.images.append("asset://localhost" + urllib.parse.quote(str(path)))
        # A short runtime folder, so that the LLM worker's socket path fits.
        runtime = tempfile.mkdtemp(prefix="rzw")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.environ["XDG_RUNTIME_DIR"] = runtime

    def alive(self):
        """Fails with the application's status when it has ended."""
        if self.status_file.exists():
            self.fail(f"the application ended with status {self.status_file.read_text().strip()}")

    def run_phase(self, d, phase, chat_id):
        d.execute_script(LOAD, {"phase": phase, "chatId": chat_id, "images": self.images,
                                "imageSize": IMAGE_SIZE, "workers": 16})
        # The load runs for its time; the driver only looks in now and then.
        self.wait_for(lambda d: self.alive() or d.execute_script("return window.__soak.stats.sent") > 0)
        waited = 0
        while waited < PHASE_S:
            self.alive()
            d.execute_async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 5000);")
            waited += 5
        d.execute_script("window.__soak.stopping = true;")
        self.wait_for(lambda d: self.alive() or d.execute_script("return window.__soak.stats.inFlight") == 0,
                      timeout=DRAIN_S)
        return d.execute_script("return window.__soak.stats")

    def test_mixed_traffic_with_reloads_keeps_the_window_up_and_answers_every_command_once(self):
        d = self.start()
        d.set_script_timeout(120)
        try:
            chat_id = d.execute_async_script(START_RECORDING, str(self.clip), str(self.output_dir))
            self.assertIsInstance(chat_id, int, chat_id)
            # The recording page takes up the open session when it is shown again.
            recording_title = d.find_element(By.ID, "page-title").text
            d.execute_script("location.hash = '#/app/transcript-history'")
            self.wait_for(lambda d: d.find_element(By.ID, "page-title").text != recording_title)
            d.execute_script("location.hash = '#/app/transcript'")
            self.wait_for(lambda d: d.find_elements(By.ID, "instance-state"), timeout=120)
            phases = []
            for phase in range(PHASES):
                if phase > 0:
                    d.execute_script(BURST)
                    d.refresh()
                    self.wait_for(lambda d: self.alive() or d.execute_script(PAGE_SETTLED), timeout=60)
                phases.append(self.run_phase(d, phase, chat_id))
        except WebDriverException:
            self.alive()
            raise
        self.alive()
        os.kill(self.app_pid(), 0)

        for phase, stats in enumerate(phases):
            print(f"phase {phase}: {stats['sent']} commands, {stats['outOfOrder']} answered out of order, "
                  f"{stats['chats']} chat answers, {stats['images']} images, events {stats['events']}")
            self.assertEqual(stats["wrong"], [], f"phase {phase}")
            self.assertEqual((stats["settled"], stats["twice"]), (stats["sent"], 0), f"phase {phase}")
            self.assertGreater(stats["sent"], 100, f"phase {phase}")
        # Each part of the load ran: every kind of call, the chat and the images.
        for phase, stats in enumerate(phases):
            self.assertEqual(set(stats["kinds"]), KINDS, f"phase {phase}")
        self.assertGreater(sum(stats["chats"] for stats in phases), 0)
        for phase, stats in enumerate(phases):
            self.assertGreater(stats["events"].get("transcript-history-updated-event", 0), 0, f"phase {phase}")
        self.assertGreater(sum(stats["images"] for stats in phases), 0)

    def tearDown(self):
        super().tearDown()
        log = self.home / "data" / "razuvod" / "log.log"
        errors = [line for line in log.read_text(errors="replace").splitlines() if ANY_ERROR.match(line)]
        self.assertEqual(errors, [], "the log holds error lines")


if __name__ == "__main__":
    unittest.main()
