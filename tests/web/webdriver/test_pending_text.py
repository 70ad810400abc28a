"""Closing a session and quitting while its audio still waits for transcription: the session
shows what is left, though it was shown after the transcriber last said so; closing waits for the
text, and says what is left; closing without waiting leaves the transcriber free; the quit asks,
keeps the text when asked to wait, and leaves the session restorable when not."""

import os
import signal
import subprocess
import unittest

from selenium.webdriver.common.by import By

from harness import HOLD_ANSWER, HOLD_COMMAND, PAGE_SETTLED, START_WAIT_S
from transcript_case import FIXTURES, SESSION_COMMANDS, TranscriptCase, pending_commands

# Presses 閉じる and notes every text the session's state line shows while the close is on its
# way (閉じる disabled), until the session closes.
PRESS_CLOSE_AND_WATCH = """
const line = document.getElementById("instance-state");
const close = document.getElementById("close-session");
window.stateTexts = [];
new MutationObserver(() => { if (close.disabled) window.stateTexts.push(line.textContent); })
  .observe(line, { subtree: true, childList: true, characterData: true });
close.click();
"""

# Notes whether the session's progress line ever says what audio is left: a short clip's backlog
# shows only while its one batch is transcribed, which a poll can miss.
WATCH_BACKLOG = """
window.sawBacklog = false;
new MutationObserver(() => {
  if (document.getElementById("transcribe-backlog")?.textContent.includes("残り")) window.sawBacklog = true;
}).observe(document.body, { subtree: true, childList: true, characterData: true });
"""

# Notes the transcriber's state events the page receives from now on.
NOTE_TRANSCRIBER_STATES = """
window.transcriberStates = [];
window.__razuvod.listen("transcriber-state-event", ({ payload }) => window.transcriberStates.push(payload));
"""

HISTORY_QUERY = {
    "titleFilter": None, "dateFrom": None, "dateTo": None, "speakerCountMin": None, "speakerCountMax": None,
    "durationMin": None, "durationMax": None, "finishedOnly": None, "participantFilter": None,
    "tagFilter": None, "orderBy": "CreatedAt", "orderDesc": True, "limit": 10, "offset": 0,
}


class PendingText(TranscriptCase):
    def setUp(self):
        super().setUp()
        pending = pending_commands(SESSION_COMMANDS)
        if pending:
            self.skipTest("not built yet: " + ", ".join(pending))

    def speech_clip(self, name, times):
        """The 3 s speech `times` over, each time followed by 2 s of silence: one segment each."""
        clip = self.home / name
        subprocess.run(
            ["sox", str(FIXTURES / "speech.wav"), str(clip), "pad", "0", "2", "repeat", str(times - 1)],
            check=True,
            stdin=subprocess.DEVNULL,
        )
        return clip

    def start_with_backlog(self, clip, next_file=None):
        """Starts a file session on `clip` while audio still waits for the transcriber; the file
        dialog answers `next_file` after that."""
        self.script_dialogs([[str(clip)], [str(self.output_dir)]] + ([[str(next_file)]] if next_file else []))
        d = self.set_up_file_session(clip.name)
        d.execute_script(WATCH_BACKLOG)
        self.press("start-recording")
        self.wait_for(lambda d: d.execute_script("return window.sawBacklog"), timeout=120)
        return d

    def transcript_lines(self, stem):
        """The lines of the text file the transcriber wrote for input `stem`: one per row."""
        [text_file] = list(self.output_dir.rglob(f"{stem}*.txt"))
        return [line for line in text_file.read_text().splitlines() if line.strip()]

    def history_entry(self):
        """The newest session of the history."""
        entries = self.invoke("transcript_get_history_list", {"query": HISTORY_QUERY})
        self.assertIn("value", entries, entries)
        return entries["value"]["entries"][0]

    def stored_rows(self, session_id=""):
        """How many rows the session's database holds; without an id, the only session's."""
        [database] = [p for p in (self.home / "data").rglob("transcript_data.db") if session_id in str(p)]
        count = subprocess.run(
            ["sqlite3", str(database), "SELECT COUNT(*) FROM transcriptions"], check=True, capture_output=True, text=True
        ).stdout
        return int(count)

    def assert_every_row_kept(self, stem, session_id="", some_text=True):
        """Every row the text file of input `stem` got is in the session's database; with
        `some_text`, there is one at least."""
        lines = self.transcript_lines(stem)
        if some_text:
            self.assertTrue(lines)
        self.assertEqual(self.stored_rows(session_id), len(lines))
        return len(lines)

    def assert_kept_and_counted(self, stem, some_text=True):
        """As assert_every_row_kept for the newest session, whose history counts the rows."""
        entry = self.history_entry()
        self.assertTrue(entry["isFinished"], entry)
        rows = self.assert_every_row_kept(stem, entry["sessionId"], some_text)
        self.assertGreaterEqual(entry["segmentCount"], rows, entry)

    def test_a_session_shown_after_the_transcriber_reported_its_backlog_shows_it(self):
        # One batch of a minute: the transcriber reports it as it begins, then nothing until it
        # has transcribed it all, many seconds later.
        clip = self.speech_clip("clip12.wav", 12)
        self.script_dialogs([[str(clip)], [str(self.output_dir)]])
        d = self.set_up_file_session(clip.name)
        d.execute_script(NOTE_TRANSCRIBER_STATES)
        # The page learns of the session only once the transcriber has begun, as on a machine too
        # busy to draw the page in time.
        d.execute_script(HOLD_ANSWER, "engine_start")
        self.press("start-recording")
        began = "return window.transcriberStates.some((s) => s.isTranscribing && s.waitingCount > 0)"
        self.wait_for(lambda d: d.execute_script(began), timeout=120)
        d.execute_script("window.releaseAnswer()")
        self.wait_for(lambda d: "残り" in d.find_element(By.ID, "transcribe-backlog").text)

        # A reloaded page has missed every report before it.
        d.refresh()
        self.wait_for(lambda d: d.execute_script(PAGE_SETTLED), timeout=START_WAIT_S)
        self.wait_for(lambda d: "残り" in d.find_element(By.ID, "transcribe-backlog").text)
        self.assertIn("残り", d.find_element(By.ID, "transcriber-status").text)

    def test_closing_after_stop_waits_for_the_queued_audio_and_keeps_every_row(self):
        d = self.start_with_backlog(self.speech_clip("clip4.wav", 4))
        self.press("stop-recording")
        # 閉じる is enabled once 停止 has been answered.
        self.wait_for(lambda d: d.find_element(By.ID, "close-session").is_enabled())
        d.execute_script(PRESS_CLOSE_AND_WATCH)
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"), timeout=300)
        # Whenever the closing session's audio was still being transcribed, the page said that it
        # waits for it. The transcriber may catch up between the last report the page drew and
        # 閉じる (on a quiet machine, or on a busy one whose page draws late); then the page never
        # shows the session at work again, and has nothing to wait for.
        at_work = [t for t in d.execute_script("return window.stateTexts") if "文字起こし中" in t]
        for text in at_work:
            self.assertIn("文字起こしの完了を待っています", text)

        # Every row the text file got is stored with the session, and counted.
        self.assert_kept_and_counted("clip4")
        self.assertEqual(self.texts("#engine-errors li"), [])

    def test_closing_without_waiting_leaves_the_transcriber_free_for_the_next_start(self):
        # More audio than the transcriber gets through while the test waits for the next start.
        clip = self.speech_clip("clip60.wav", 60)
        self.start_with_backlog(clip, next_file=FIXTURES / "speech.wav")
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"))
        self.press("close-session")
        self.press("close-without-waiting")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"))
        # What was transcribed before, if anything, is kept.
        self.assert_kept_and_counted("clip60", some_text=False)

        # The next recording starts and its first row comes, though the dropped audio would keep
        # the transcriber busy for many minutes.
        self.press("choose-audio-file")
        self.wait_for(lambda d: d.find_element(By.ID, "audio-file").text.endswith("speech.wav"))
        self.press("start-recording")
        self.wait_for(lambda d: "文字起こし中" in self.state())
        # Counted in the page: the rows re-render while they come, under the driver's reading.
        self.wait_for(lambda d: d.execute_script("return document.querySelectorAll('#transcript-rows .transcript-row').length"), timeout=120)
        self.assertEqual(self.texts("#engine-errors li"), [])

    def quit_during_the_recording(self, clip):
        """Quits while the file session on `clip` runs, the stop held; answers the question."""
        d = self.start_with_backlog(clip)
        # The question stays up while the recording is being stopped, however fast the
        # transcriber then catches up.
        d.execute_script(HOLD_COMMAND, "transcript_pipeline_stop_capture")
        # SIGTERM quits through the path of Ctrl+Q, whose accelerator WebDriver's synthesised keys
        # never reach.
        os.kill(self.app_pid(), signal.SIGTERM)
        question = self.wait_for(lambda d: d.find_element(By.ID, "pending-text"))
        self.assertIn("待ってから終了しますか", question.text)
        self.assertIn("保存されません", d.find_element(By.ID, "quit-now-note").text)
        return question

    def test_quitting_with_a_backlog_asks_and_keeps_the_text_when_asked_to_wait(self):
        self.quit_during_the_recording(self.speech_clip("clip4.wav", 4))
        self.screenshot("quit-asks")
        self.press("quit-after-waiting")
        self.wait_for(lambda d: "文字起こしの完了を待っています" in d.find_element(By.ID, "pending-text").text)
        self.driver.execute_script("window.release()")
        self.assertEqual(self.exit_status(timeout=300), 0)

        # Every row the text file got is in the session's database.
        self.assert_every_row_kept("clip4")

    def test_quitting_now_drops_the_queued_audio_and_leaves_the_session_restorable(self):
        self.quit_during_the_recording(self.speech_clip("clip60.wav", 60))
        self.press("quit-now")
        self.driver.execute_script("window.release()")
        self.assertEqual(self.exit_status(), 0)
        # What was transcribed before, if anything, is kept.
        self.assert_every_row_kept("clip60", some_text=False)

        self.driver.quit()
        self.status_file.unlink()
        self.start()
        entry = self.history_entry()
        self.assertTrue(entry["isRestorable"], entry)


if __name__ == "__main__":
    unittest.main()
