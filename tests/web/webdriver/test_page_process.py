"""The window outlives its page: a page whose process was killed during a recording comes back
and takes the recording up, and a close request no page takes is carried out by the shell
through the same shutdown."""

import os
import signal
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from urllib3.exceptions import HTTPError

from harness import DRIVER, PAGE_SETTLED, START_WAIT_S, AppTestCase
from transcript_case import TranscriptCase
from x11_input import press_close_button, press_ctrl_q

SHUTDOWN_LINE = "Waiting for event loops to finish..."
PAGE_ENDED_LINE = "The page's process ended (it crashed); loading the page again"
# The page's close handling hangs: a close request is never taken.
HANG_ON_CLOSE = "window.__razuvod.onCloseRequested(() => { for (;;) {} });"
# The longest a new session on the running application takes to start. The application takes
# one automation session at a time and leaves a request that comes before the first one has
# ended unanswered: that request is made again.
NEW_SESSION_WAIT_S = 30


def page_processes(app_pid):
    """The pids of the application's page processes."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        if parent == app_pid and name.startswith("WebKitWebProc"):
            found.append(int(entry.name))
    return found


def log_lines(case):
    return (case.home / "data" / "razuvod" / "log.log").read_text(errors="replace").splitlines()


class AttachingOptions(webdriver.WebKitGTKOptions):
    """A session on the running application, reached at its inspector address, instead of one
    that starts the application."""

    def __init__(self, address):
        super().__init__()
        self.address = address
        self.set_capability("browserName", "razuvod")

    def to_capabilities(self):
        caps = super().to_capabilities()
        caps[self.KEY] = {"targetAddress": self.address}
        return caps


class AttachingDriver(webdriver.WebKitGTK):
    """A driver on the running application whose new-session request waits NEW_SESSION_WAIT_S at
    most; the driver's process ends with a request that failed."""

    def __init__(self, address):
        RemoteConnection.set_timeout(NEW_SESSION_WAIT_S)
        try:
            super().__init__(executable_path=DRIVER, options=AttachingOptions(address))
        except BaseException:
            self.service.stop()
            raise
        finally:
            RemoteConnection.reset_timeout()


class PageProcessKilled(TranscriptCase):
    def attach_again(self, ended_page):
        """A new driver attaches to the running application once its page has a process again.
        The first driver may keep its session after its page crashed, and asked to end it, it
        would close the window: its process is killed instead, and the application's automation
        session ends with its connection."""
        self.wait_for(lambda d: PAGE_ENDED_LINE in "\n".join(log_lines(self))
                      and [p for p in page_processes(self.app_pid()) if p != ended_page], timeout=START_WAIT_S)
        environment = Path(f"/proc/{self.app_pid()}/environ").read_bytes().split(b"\0")
        [address] = [entry.split(b"=", 1)[1].decode() for entry in environment
                     if entry.startswith(b"WEBKIT_INSPECTOR_SERVER=")]
        first = self.driver.service.process
        first.kill()
        first.wait()
        deadline = time.monotonic() + START_WAIT_S
        while True:
            try:
                self.driver = AttachingDriver(address)
                break
            except HTTPError:
                if time.monotonic() >= deadline:
                    raise
        # The page may still be loading again: a script that a load cuts off has no result.
        self.wait_for(lambda d: d.execute_script(PAGE_SETTLED), timeout=START_WAIT_S, ignored=(WebDriverException,))
        return self.driver

    def test_the_page_comes_back_and_the_recording_goes_on_then_ctrl_q_quits(self):
        d = self.set_up_file_session()
        self.press("start-recording")
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"), timeout=120)
        rows_before = len(d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"))
        [page] = page_processes(self.app_pid())

        os.kill(page, signal.SIGKILL)
        d = self.attach_again(page)
        self.assertNotIn(page, page_processes(self.app_pid()))
        # The recording page takes the running session up: its pipelines still live.
        self.wait_for(lambda d: d.find_elements(By.ID, "stop-recording"), timeout=60)
        self.assertNotIn("完了", self.state())
        self.assertGreaterEqual(len(d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row")), rows_before)
        self.assertIn(PAGE_ENDED_LINE, "\n".join(log_lines(self)))
        self.screenshot("page-back")

        self.press("stop-recording")
        self.wait_for(lambda d: "完了" in self.state(), timeout=180)
        press_ctrl_q(self.display.name)
        self.assertEqual(self.exit_status(), 0)
        self.assertIn(SHUTDOWN_LINE, "\n".join(log_lines(self)))


class PageHangsOnClose(AppTestCase):
    def quit_while_the_page_hangs(self, quit):
        d = self.start()
        d.execute_script(HANG_ON_CLOSE)
        quit()
        self.assertEqual(self.exit_status(), 0)
        lines = "\n".join(log_lines(self))
        self.assertIn("Quitting without the page: the page did not take the close request within 3 s", lines)
        self.assertIn(SHUTDOWN_LINE, lines)

    def test_the_close_button_quits(self):
        self.quit_while_the_page_hangs(lambda: press_close_button(self.display.name))

    def test_ctrl_q_quits(self):
        self.quit_while_the_page_hangs(lambda: press_ctrl_q(self.display.name))

    def test_sigterm_quits(self):
        self.quit_while_the_page_hangs(lambda: os.kill(self.app_pid(), signal.SIGTERM))

    def test_sigint_quits(self):
        self.quit_while_the_page_hangs(lambda: os.kill(self.app_pid(), signal.SIGINT))


if __name__ == "__main__":
    unittest.main()
