"""The quit tests' fixture: a recording of the speech clip a few times over whose rows are stored
when a test quits, the restart after it, and the counts the history and the session's database
hold."""

import sqlite3

from selenium.common.exceptions import WebDriverException

from test_quit_stress import PRESS_WHEN_ASKED, copy_clip
from transcript_case import FIXTURES, TranscriptCase
from x11_input import press_ctrl_q

# The speech clip this many times over: the tiny model is still transcribing it when the quit
# comes, so a stopped session still has audio waiting.
CLIP_REPEATS = 2
# A wait for the transcription of the whole clip is bounded by twice its length on a loaded
# machine, and more.
QUIT_BOUND_S = 240

# Starts a recording of the file through the page's commands, as the page does, and answers once
# its first rows are stored; with `stop`, the capture is then stopped without waiting for its
# text.
RECORD = r"""
const [clip, outputDir, stop, done] = arguments;
const shim = window.__razuvod;
(async () => {
  await shim.invoke("setup_reset");
  await shim.invoke("setup_add_audio_file_input", { filePath: clip, outputType: "Text" });
  await shim.invoke("setup_set_use_transcription_model_type", { modelType: "TranscribeLightWeight" });
  await shim.invoke("setup_set_transcription_lang", { lang: "English" });
  await shim.invoke("setup_set_output_dir", { path: outputDir });
  await shim.invoke("setup_set_speakers_from_store", { speakers: [] });
  const key = await shim.invoke("engine_start");
  while ((await shim.invoke("transcript_instance_get_all_transcript_data", { key })).length === 0) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (stop) {
    shim.invoke("transcript_pipeline_stop_capture").then(() => shim.invoke("engine_stop")).catch(() => {});
  }
})().then(() => done("ok"), (e) => done("failed: " + JSON.stringify(e instanceof Error ? e.message : e)));
"""

HISTORY_QUERY = {"titleFilter": None, "dateFrom": None, "dateTo": None, "speakerCountMin": None,
                 "speakerCountMax": None, "durationMin": None, "durationMax": None, "finishedOnly": None,
                 "participantFilter": None, "tagFilter": None, "orderBy": "CreatedAt", "orderDesc": True,
                 "limit": 50, "offset": 0}


def database_counts(path):
    """What a session's database holds: its segments, speakers and input devices."""
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return {column: db.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
                for column, table in (("segmentCount", "segments"), ("speakerCount", "speakers"),
                                      ("deviceCount", "device_info"))}


class RecordingCase(TranscriptCase):
    """A recording of the speech clip a few times over, its rows stored when a test quits."""

    def setUp(self):
        super().setUp()
        self.clip = self.home / "long.wav"
        copy_clip(FIXTURES / "speech.wav", self.clip, CLIP_REPEATS)

    def invoke(self, command, args=None):
        answer = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke(arguments[0], arguments[1] ?? undefined)"
            ".then((value) => done({value}), (e) => done({error: typeof e === 'string' ? e : e.message}));",
            command, args)
        self.assertNotIn("error", answer, command)
        return answer["value"]

    def press_when_asked(self, button):
        try:
            self.driver.execute_async_script(PRESS_WHEN_ASKED, button)
        except WebDriverException:
            pass  # the application went without asking, taking its page along

    def record_then_quit(self, stop, quit):
        d = self.start()
        d.set_script_timeout(QUIT_BOUND_S)
        self.assertEqual(d.execute_async_script(RECORD, str(self.clip), str(self.output_dir), stop), "ok")
        quit()
        self.assertEqual(self.exit_status(timeout=QUIT_BOUND_S), 0)

    def restart(self):
        self.driver.quit()
        self.driver = None
        self.status_file.unlink()
        return self.start()

    def expect_the_history_counts_what_was_stored(self):
        self.restart()
        entries = self.invoke("transcript_get_history_list", {"query": HISTORY_QUERY})["entries"]
        self.assertEqual(len(entries), 1, entries)
        [entry] = entries
        [database] = (self.home / "data").glob(f"**/sessions/{entry['sessionId']}/transcript_data.db")
        stored = database_counts(database)
        self.assertGreater(stored["segmentCount"], 0)
        self.assertEqual({column: entry[column] for column in stored}, stored)
        press_ctrl_q(self.display.name)
        self.assertEqual(self.exit_status(), 0)
