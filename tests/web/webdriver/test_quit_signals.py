"""Quitting by a signal during a recording whose rows are stored: SIGTERM and SIGINT end the
application with status 0 and the history counts, after a restart, what the session's database
holds; after SIGKILL the restart tells once which recording was interrupted and where its audio
is, and the history row tells what its files hold."""

import os
import signal
import unittest

from selenium.webdriver.common.by import By

from harness import PAGE_SETTLED, START_WAIT_S
from quit_case import HISTORY_QUERY, QUIT_BOUND_S, RECORD, RecordingCase, database_counts
from x11_input import press_ctrl_q


class SignalsKeepTheHistorysCounts(RecordingCase):
    def test_sigterm(self):
        self.record_then_quit(False, lambda: (os.kill(self.app_pid(), signal.SIGTERM),
                                              self.press_when_asked("quit-now")))
        self.expect_the_history_counts_what_was_stored()

    def test_sigint(self):
        self.record_then_quit(False, lambda: (os.kill(self.app_pid(), signal.SIGINT),
                                              self.press_when_asked("quit-now")))
        self.expect_the_history_counts_what_was_stored()


class AnInterruptedRecordingIsToldOfOnce(RecordingCase):
    def test_after_sigkill_the_restart_names_the_session_and_where_its_audio_is(self):
        d = self.start()
        d.set_script_timeout(QUIT_BOUND_S)
        self.assertEqual(d.execute_async_script(RECORD, str(self.clip), str(self.output_dir), False), "ok")
        os.kill(self.app_pid(), signal.SIGKILL)
        self.exit_status()

        d = self.restart()
        [entry] = self.invoke("transcript_get_history_list", {"query": HISTORY_QUERY})["entries"]
        self.assertFalse(entry["isFinished"])
        notice = self.wait_for(lambda d: d.find_element(By.ID, "interrupted-recordings")).text
        self.assertIn(f"前回の録音「{entry['title']}」は予期せず終了しました。", notice)
        [folder] = [path for path in self.output_dir.iterdir() if path.is_dir()]
        self.assertIn(f"録音された音声は {folder} に残っています。", notice)
        self.screenshot("interrupted-recording")
        # The row tells what its files hold, and still that it was interrupted.
        [database] = (self.home / "data").glob(f"**/sessions/{entry['sessionId']}/transcript_data.db")
        stored = database_counts(database)
        self.assertEqual({column: entry[column] for column in stored}, stored)
        self.assertIsNotNone(entry["durationSeconds"])
        # Told once: a page loaded again says nothing more.
        d.refresh()
        self.wait_for(lambda d: d.execute_script(PAGE_SETTLED), timeout=START_WAIT_S)
        self.assertEqual(d.find_elements(By.ID, "interrupted-recordings"), [])
        press_ctrl_q(self.display.name)
        self.assertEqual(self.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
