"""Each way of quitting the page offers or the shell carries out during a recording whose rows
are stored: the application ends with status 0, and after a restart the history counts what the
session's database holds."""

import unittest

from quit_case import RecordingCase
from test_page_process import HANG_ON_CLOSE
from x11_input import press_ctrl_q


class QuitKeepsTheHistorysCounts(RecordingCase):
    def test_waiting_for_the_text(self):
        self.record_then_quit(True, lambda: (press_ctrl_q(self.display.name),
                                             self.press_when_asked("quit-after-waiting")))
        self.expect_the_history_counts_what_was_stored()

    def test_quitting_now(self):
        self.record_then_quit(True, lambda: (press_ctrl_q(self.display.name), self.press_when_asked("quit-now")))
        self.expect_the_history_counts_what_was_stored()

    def test_the_shells_own_quit_when_the_page_does_not_answer(self):
        self.record_then_quit(False, lambda: (self.driver.execute_script(HANG_ON_CLOSE),
                                              press_ctrl_q(self.display.name)))
        self.expect_the_history_counts_what_was_stored()


if __name__ == "__main__":
    unittest.main()
