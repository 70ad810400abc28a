import os
import signal
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from harness import HOLD_COMMAND, AppTestCase

class Closing(AppTestCase):
    def test_sigterm_shows_the_closing_dialog_then_exits_with_zero(self):
        d = self.start()
        # The closing dialog stays up until the shutdown is let go.
        d.execute_script(HOLD_COMMAND, "finalize_system")
        os.kill(self.app_pid(), signal.SIGTERM)
        dialog = self.wait_for(lambda d: d.find_element(By.ID, "closing-dialog"))
        self.assertEqual(dialog.text, "終了処理中です…")
        self.wait_for(lambda d: d.switch_to.active_element.get_attribute("id") == "closing-dialog")
        self.screenshot("closing")
        d.execute_script("window.release()")
        self.assertEqual(self.exit_status(), 0)


class WithoutTheVariable(AppTestCase):
    automation = False

    def test_no_session_starts(self):
        with self.assertRaises(WebDriverException):
            self.start()
        # The application did start; it only refused the session.
        self.assertTrue((self.home / "pid").exists())


if __name__ == "__main__":
    unittest.main()
