"""A stopped session, its pending close and the quit question's background, shown as the engine
tells them: the page shown again, reloaded or behind the question has missed 停止 and 閉じる.
On the pending-text fixture, in a file of its own to keep each file inside its time limit."""

import unittest

from selenium.webdriver.common.by import By

import test_pending_text as pending
from harness import PAGE_SETTLED, START_WAIT_S
from transcript_case import RECORDING_CONTROLS


class SessionShownAgain(pending.PendingText):
    def leave_and_return(self):
        self.press("nav-transcript-history")
        self.wait_for(lambda d: d.find_element(By.ID, "page-title").text == "履歴")
        self.press("nav-transcript")
        self.wait_for(lambda d: "読み込み中" not in self.state())

    def assert_stopped(self):
        """The page offers what a stopped session with audio still queued offers, and no capture
        control."""
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, RECORDING_CONTROLS), [])
        self.assertEqual(len(self.driver.find_elements(By.ID, "cancel-remaining")), 1)
        self.assertNotIn("一時停止", self.state())

    def screenshots(self, name):
        for width, height in ((800, 550), (1280, 800)):
            self.driver.set_window_size(width, height)
            self.screenshot(f"{name}-{width}x{height}")

    def test_a_stopped_session_and_its_pending_close_are_shown_again_on_return(self):
        d = self.start_with_backlog(self.speech_clip("clip60.wav", 60))
        self.press("stop-recording")
        self.assert_stopped()
        self.screenshots("after-stop")

        # Shown again, or reloaded, the page has missed 停止: the engine tells it.
        self.leave_and_return()
        self.assert_stopped()
        self.screenshots("after-return")
        d.refresh()
        self.wait_for(lambda d: d.execute_script(PAGE_SETTLED), timeout=START_WAIT_S)
        self.wait_for(lambda d: "読み込み中" not in self.state())
        self.assert_stopped()

        # 閉じる waits; the wait goes on while another page is shown, and is shown on return.
        self.press("close-session")
        self.wait_for(lambda d: "文字起こしの完了を待っています" in self.state())
        self.leave_and_return()
        self.wait_for(lambda d: "文字起こしの完了を待っています" in self.state())
        self.assertFalse(d.find_element(By.ID, "close-session").is_enabled())
        self.press("close-without-waiting")
        # The close ends in the set-up, where it was asked for or not, and the closed session is
        # asked about no more.
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"), timeout=120)
        self.leave_and_return_to_set_up()
        self.assertEqual(self.texts("#engine-errors li"), [])
        self.assertEqual(self.texts("#session-error, #recording-error"), [])
        self.assert_kept_and_counted("clip60", some_text=False)

    def leave_and_return_to_set_up(self):
        self.press("nav-transcript-history")
        self.wait_for(lambda d: d.find_element(By.ID, "page-title").text == "履歴")
        self.press("nav-transcript")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"))

    def test_the_page_behind_the_quit_question_shows_the_recording_stopped(self):
        self.quit_during_the_recording(self.speech_clip("clip60.wav", 60))
        self.press("quit-after-waiting")
        self.driver.execute_script("window.release()")
        # Behind the question the session is stopped, its audio still transcribed: no capture
        # control, no pause.
        self.wait_for(lambda d: d.find_elements(By.ID, "cancel-remaining"))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, RECORDING_CONTROLS), [])
        self.assertNotIn("一時停止", self.state())
        self.screenshot("quit-background")
        self.press("quit-now")
        self.assertEqual(self.exit_status(), 0)


def load_tests(loader, tests, pattern):
    """Only this file's tests, not those of the fixture's own file."""
    names = [name for name in vars(SessionShownAgain) if name.startswith("test_")]
    return loader.loadTestsFromNames([f"{__name__}.SessionShownAgain.{name}" for name in names])


if __name__ == "__main__":
    unittest.main()
