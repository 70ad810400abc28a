"""What the recording page says is what is true: a missing optional model (punctuation, speakers)
is a notice and no error, 要約を中止 stops a final summary being made again, the page shown again
shows the session as it was, a live recording shows the time it has recorded, and a disabled 開始
says why and leads to where it is mended."""

import os
import re
import shutil
import signal
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from transcript_case import FIXTURES, TranscriptCase

PUNCTUATION_NOTICE = "句読点モデルが入っていないため、日本語の文字起こしに読点（、）と句点（。）を付けていません。"
SPEAKER_NOTICE = "話者モデルが入っていないため、話者を区別していません。"
# The summary model holds the scripted model, which answers at once; its file in the models folder.
SUMMARY_MODEL, SUMMARY_FILE = "LLMQwen3_4BInstruct2507", "89bf2f9b.bin"


def install_summary_model(case):
    """Puts the scripted model in the summary model's place, with a short runtime folder so that
    the LLM worker's socket path fits."""
    runtime = tempfile.mkdtemp(prefix="rzw")
    case.addCleanup(shutil.rmtree, runtime, True)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    models = case.home / "data" / "razuvod" / "resources" / "models"
    shutil.copyfile(FIXTURES / "llama_tiny_scripted.gguf", models / SUMMARY_FILE)
WAIT = "const [ms, done] = arguments; setTimeout(done, ms);"


def children(pid):
    found = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        found += [int(child) for child in (task / "children").read_text().split()]
    return found


class SessionTruths(TranscriptCase):
    def rows(self):
        return self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"), timeout=120)

    def leave_and_return(self):
        self.navigate("nav-transcript-history", "履歴")
        self.navigate("nav-transcript", "文字起こし")
        self.wait_for(lambda d: d.find_elements(By.ID, "instance-state"))

    def record_until_told(self):
        """Records the chosen file until it has rows and a notice, then stops it."""
        self.press("start-recording")
        self.rows()
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#engine-notices li"), timeout=60)
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"), timeout=120)

    def shown(self):
        """The session's controls, inputs and progress as the page shows them, once settled."""
        d = self.driver
        self.wait_for(lambda d: "読み込み中" not in self.state())
        controls = [c for c in ("pause-recording", "resume-recording", "stop-recording", "close-session")
                    if d.find_elements(By.ID, c)]
        inputs = self.texts("#level-meters li > span:first-child")
        return controls, inputs, bool(d.find_elements(By.ID, "transcribed-until"))

    def test_a_missing_punctuation_model_is_told_once_as_a_notice(self):
        d = self.set_up_file_session()
        Select(d.find_element(By.ID, "setup-language")).select_by_visible_text("日本語")
        self.record_until_told()
        self.assertEqual(self.texts("#engine-notices li"), [PUNCTUATION_NOTICE])
        self.assertEqual(self.texts("#engine-errors li"), [])
        self.screenshot("punctuation-notice")

    def test_a_missing_speaker_model_is_told_once_as_a_notice_and_the_rows_are_kept(self):
        (self.home / "data" / "razuvod" / "resources" / "embedded" / "wespeaker_voxceleb_ecapa_tdnn512.onnx").unlink()
        self.set_up_file_session()
        self.record_until_told()
        self.assertEqual(self.texts("#engine-notices li"), [SPEAKER_NOTICE])
        self.assertEqual(self.texts("#engine-errors li"), [])
        speakers = self.driver.execute_script(
            "return [...document.querySelectorAll('#transcript-rows .transcript-row')].map((e) => e.dataset.speaker);")
        self.assertTrue(speakers)
        self.assertEqual(set(speakers), {""}, "a row is attributed to a speaker")
        self.screenshot("speaker-model-notice")

    def test_the_page_shown_again_shows_the_file_session_as_it_was(self):
        self.set_up_file_session()
        self.press("start-recording")
        self.rows()
        before = self.shown()
        self.assertEqual(before[0], ["pause-recording", "stop-recording"])
        self.assertEqual(before[1], ["speech.wav"])
        self.assertTrue(before[2], "no progress before leaving")
        self.leave_and_return()
        self.assertEqual(self.shown(), before)

        # Paused, then after 停止: the same again.
        self.press("pause-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "resume-recording"))
        paused = self.shown()
        self.leave_and_return()
        self.assertEqual(self.shown(), paused)
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"), timeout=120)
        self.wait_for(lambda d: "完了" in self.state(), timeout=180)
        finished = (self.state(), self.shown())
        self.leave_and_return()
        self.wait_for(lambda d: "完了" in self.state())
        self.assertEqual((self.state(), self.shown()), finished)

    def elapsed(self):
        """The recording time shown, in seconds; None while none is shown."""
        shown = self.texts("#recording-elapsed")
        if not shown:
            return None
        minutes, seconds = re.fullmatch(r"録音時間 (\d+):(\d\d)", shown[0]).groups()
        return int(minutes) * 60 + int(seconds)

    def elapsed_shown(self, beyond=-1, timeout=30):
        """The recording time, once one of more than `beyond` seconds is shown."""
        return self.wait_for(lambda d: [t for t in [self.elapsed()] if t is not None and t > beyond], timeout=timeout)[0]

    def captured_seconds(self):
        """The whole seconds of audio the recording's one pipeline reports it captured."""
        [status] = self.invoke("transcript_pipeline_get_statuses")["value"]
        return status["capturedLength"]["secs"]

    def newest_history_entry(self):
        query = {"titleFilter": None, "dateFrom": None, "dateTo": None, "speakerCountMin": None,
                 "speakerCountMax": None, "durationMin": None, "durationMax": None, "finishedOnly": None,
                 "participantFilter": None, "tagFilter": None, "orderBy": "CreatedAt", "orderDesc": True,
                 "limit": 1, "offset": 0}
        return self.invoke("transcript_get_history_list", {"query": query})["value"]["entries"][0]

    def test_a_live_recording_shows_the_time_it_has_recorded_also_when_shown_again(self):
        d = self.set_up_system_audio_session()
        self.press("start-recording")

        # The time grows while recording, and goes on from where it was when the page is shown
        # again.
        before = self.elapsed_shown(self.elapsed_shown(timeout=60) + 1)
        self.screenshot("live-elapsed")
        self.leave_and_return()
        self.assertGreaterEqual(self.elapsed_shown(), before)
        self.elapsed_shown(before)

        # Paused, it stands still, also on a page shown again, which no status reaches any more;
        # it is the audio the pipeline captured.
        self.press("pause-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "resume-recording"))
        self.wait_for(lambda d: self.elapsed() == self.captured_seconds())
        paused = self.elapsed()
        d.execute_async_script(WAIT, 2000)
        self.assertEqual(self.elapsed(), paused)
        self.leave_and_return()
        self.assertEqual(self.elapsed_shown(), paused)
        self.assertEqual(self.captured_seconds(), paused)

        # The session's duration in the history is the same time.
        self.press("stop-recording")
        self.press("close-session")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"), timeout=120)
        self.wait_for(lambda d: self.newest_history_entry()["isFinished"], timeout=60)
        self.assertEqual(self.newest_history_entry()["durationSeconds"], paused)

    def test_cancel_summary_stops_a_final_summary_being_made_again(self):
        install_summary_model(self)
        d = self.set_up_file_session()
        d.set_script_timeout(120)
        # No summary while recording: the only one made is the one asked for below.
        self.assertEqual(self.invoke("settings_set_summarize_transcript", {"enabled": False}), {"value": None})
        self.assertEqual(self.invoke("settings_set_summarize_transcript_model", {"model": SUMMARY_MODEL}), {"value": None})
        self.press("start-recording")
        self.rows()
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"), timeout=120)
        stored = self.invoke("transcript_instance_get_all_summaries", {"key": self.key()})["value"]

        # The model answers once, then its process is held still: the summary waits on it.
        self.assertIn("value", self.invoke("llm_prompt_frontend", {"message": "はい", "systemPrompt": None, "model": SUMMARY_MODEL}))
        workers = [pid for pid in children(self.app_pid()) if "WebKit" not in Path(f"/proc/{pid}/comm").read_text()]
        self.assertTrue(workers, "no language-model process")
        for pid in workers:
            os.kill(pid, signal.SIGSTOP)
        try:
            self.press("regenerate-final-summary")
            self.wait_for(lambda d: d.find_elements(By.ID, "summary-progress"))
            self.press("cancel-summary")
            self.wait_for(lambda d: not d.find_elements(By.ID, "summary-progress"), timeout=5)
            self.wait_for(lambda d: d.find_element(By.ID, "regenerate-final-summary").is_enabled(), timeout=5)
            self.wait_for(lambda d: self.invoke("transcript_is_instance_final_summarizing", {"key": self.key()}) == {"value": False},
                          timeout=10)
            self.assertEqual(self.texts("#summary-error"), [])
        finally:
            for pid in workers:
                os.kill(pid, signal.SIGCONT)
        self.assertEqual(self.invoke("transcript_instance_get_all_summaries", {"key": self.key()})["value"], stored)

    def key(self):
        return self.invoke("get_transcript_instances")["value"][-1]

    def test_a_disabled_start_says_why_and_leads_to_the_remedy(self):
        # No model installed, no input chosen, no output folder.
        (self.home / "data" / "razuvod" / "resources" / "models" / "2f038bdf.bin").unlink()
        self.script_dialogs([[str(self.output_dir)]])
        d = self.start()
        listed = '#input-devices[aria-busy="false"], #loopback-devices[aria-busy="false"]'
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, listed)) == 2)
        self.wait_for(lambda d: d.find_elements(By.ID, "start-hint"))
        self.assertFalse(d.find_element(By.ID, "start-recording").is_enabled())
        reasons = [e.get_attribute("id") for e in d.find_elements(By.CSS_SELECTOR, "#start-hint li")]
        self.assertEqual(reasons, ["start-blocked-model", "start-blocked-input", "start-blocked-folder"])
        self.screenshot("start-blocked")

        self.press("start-remedy-folder")
        self.assertEqual(d.switch_to.active_element.get_attribute("id"), "choose-output-dir")
        self.press("choose-output-dir")
        self.wait_for(lambda d: not d.find_elements(By.ID, "start-blocked-folder"))
        self.press("start-remedy-input")
        self.assertEqual(d.switch_to.active_element.get_attribute("id"), "choose-audio-file")
        self.press("start-remedy-model")
        self.wait_for(lambda d: d.find_element(By.ID, "page-title").text == "AIモデル")


if __name__ == "__main__":
    unittest.main()
