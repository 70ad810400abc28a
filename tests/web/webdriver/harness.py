"""The application under WebKitWebDriver, one private display and data folder per test file.

Each test file runs in its own process (one ctest test), so the environment the driver is
started with, which the application inherits, is this process's own.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

APP = os.environ["RAZUVOD_APP"]
ARTIFACTS = Path(os.environ["RAZUVOD_WEB_ARTIFACTS"])
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
FRONT_END_ERROR = re.compile(r"^\S+\s+ERROR razuvod::webview:log_catcher:")
# What the application logs at its exit when a thread of its own had not ended within its bound.
THREADS_LEFT = "Threads still running at exit"
WAIT_S = 30
START_WAIT_S = 120
# True once the page is ready for keys: a page moves the focus to its heading after rendering,
# and a key sent before that can land on an element that then loses the focus to the heading.
PAGE_SETTLED = 'return document.querySelector("nav a") !== null && document.activeElement?.id === "page-title";'
HEADING_FOCUSED = 'return document.activeElement?.id === "page-title";'


# Holds the page's calls of one command at the message channel until the test calls
# window.release(): a state the call would end stays up as long as the test needs it.
HOLD_COMMAND = """
const [command] = arguments;
const channel = window.webkit.messageHandlers.razuvod;
const post = channel.postMessage.bind(channel);
channel.postMessage = (message) =>
  message.cmd === command
    ? new Promise((resolve) => { window.release = () => resolve(post(message)); })
    : post(message);
"""

# Sends the page's calls of one command at once but holds their answers until the test calls
# window.releaseAnswer(): the back end does the work while the page still waits to hear of it.
HOLD_ANSWER = """
const [command] = arguments;
const channel = window.webkit.messageHandlers.razuvod;
const post = channel.postMessage.bind(channel);
channel.postMessage = (message) => {
  if (message.cmd !== command) return post(message);
  const answer = post(message);
  // The answer comes as a rejection: taken here, so the page reports no unhandled one.
  answer.catch(() => {});
  return new Promise((resolve, reject) => { window.releaseAnswer = () => answer.then(resolve, reject); });
};
"""


PR_SET_PDEATHSIG = 1


def ends_with(parent):
    """For a child's preexec_fn: the child is killed when `parent` ends, also when it has ended
    already."""

    def watch():
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(1)

    return watch


class Display:
    """A private Xvfb server; its number comes back through -displayfd. It never resets: a reset
    when the last client leaves drops a connection still being made, such as the next test's
    application while the previous one's processes end. It ends with the test's process."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write],
            preexec_fn=ends_with(os.getpid()),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write)
        with os.fdopen(read) as pipe:
            self.name = ":" + pipe.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class AppTestCase(unittest.TestCase):
    """Starts a display and private XDG folders for the file, and the application for each test
    through a wrapper that keeps its exit status. After each test the log must hold no error
    line the page sent (WebKitWebDriver has no log endpoint), nor name a thread of the
    application still running when it exited."""

    automation = True

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.scratch = Path(tempfile.mkdtemp(prefix="razuvod-web-"))

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.home = self.scratch / self.id().rsplit(".", 1)[-1]
        self.status_file = self.home / "exit-status"
        runtime = self.home / "run"
        for folder in ("data", "config", "cache", "run"):
            (self.home / folder).mkdir(parents=True)
        runtime.chmod(0o700)
        wrapper = self.home / "razuvod-under-test"
        wrapper.write_text(
            '#!/bin/sh\necho $$ >"$RAZUVOD_APP_WRAPPER_PID"\n'
            '"$RAZUVOD_APP_BINARY" "$@" &\necho $! >"$RAZUVOD_APP_PID"\n'
            'wait $!\necho $? >"$RAZUVOD_APP_STATUS"\n'
        )
        wrapper.chmod(0o755)
        os.environ.update(
            {
                "DISPLAY": self.display.name,
                "XDG_DATA_HOME": str(self.home / "data"),
                "XDG_CONFIG_HOME": str(self.home / "config"),
                "XDG_CACHE_HOME": str(self.home / "cache"),
                "XDG_RUNTIME_DIR": str(runtime),
                "RAZUVOD_APP_BINARY": APP,
                "RAZUVOD_APP_PID": str(self.home / "pid"),
                "RAZUVOD_APP_WRAPPER_PID": str(self.home / "wrapper-pid"),
                "RAZUVOD_APP_STATUS": str(self.status_file),
            }
        )
        if self.automation:
            os.environ["RAZUVOD_WEBDRIVER"] = "1"
        else:
            os.environ.pop("RAZUVOD_WEBDRIVER", None)
        self.options = webdriver.WebKitGTKOptions()
        self.options.binary_location = str(wrapper)
        # The driver matches the name the application gives its automation session.
        self.options.set_capability("browserName", "razuvod")
        self.driver = None

    def start(self):
        self.driver = webdriver.WebKitGTK(executable_path=DRIVER, options=self.options)
        # The page loads once the application's set-up has finished, which a busy machine slows.
        self.wait_for(lambda d: d.execute_script(PAGE_SETTLED), timeout=START_WAIT_S)
        return self.driver

    def tearDown(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
        self.stop_app()
        errors = self.front_end_errors()
        threads_left = self.log_lines_with(THREADS_LEFT)
        self.keep_log_of_a_failure(errors or threads_left)
        self.assertEqual(errors, [], "the page logged errors")
        self.assertEqual(threads_left, [], "threads ran on at the exit")

    def keep_log_of_a_failure(self, log_faulted):
        """The application log of a test that failed, or whose log shows a fault, goes beside
        its screenshots: the scratch folder holding it is removed with the class."""
        log = self.home / "data" / "razuvod" / "log.log"
        result = self._outcome.result
        failed = log_faulted or any(test is self for test, _ in result.failures + result.errors)
        if not failed or not log.exists():
            return
        folder = ARTIFACTS / self.id().rsplit(".", 1)[-1]
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(log, folder / "log.log")

    def stop_app(self):
        pid_file = self.home / "pid"
        if pid_file.exists() and not self.status_file.exists():
            try:
                os.kill(int(pid_file.read_text()), signal.SIGKILL)
            except ProcessLookupError:
                pass

    def log_lines(self):
        log = self.home / "data" / "razuvod" / "log.log"
        return log.read_text(errors="replace").splitlines() if log.exists() else []

    def front_end_errors(self):
        return [line for line in self.log_lines() if FRONT_END_ERROR.match(line)]

    def log_lines_with(self, text):
        return [line for line in self.log_lines() if text in line]

    def reload(self):
        """Loads the page again and waits until it is ready for keys."""
        self.driver.refresh()
        self.wait_for(lambda d: d.execute_script(PAGE_SETTLED))

    def navigate(self, link_id, title):
        """Follows a navigation link by keyboard and waits until the page titled `title` has
        moved the focus to its heading, which it does after rendering: a key sent before that
        can land on an element that then loses the focus. The link of the page shown changes
        nothing, and is left alone."""
        if [h.text for h in self.driver.find_elements(By.ID, "page-title")] == [title]:
            return
        link = self.wait_for(lambda d: d.find_element(By.ID, link_id))
        self.driver.execute_script("arguments[0].focus()", link)
        link.send_keys(Keys.ENTER)
        self.wait_shown(title)

    def wait_shown(self, title):
        """Waits until the page titled `title` has moved the focus to its heading."""
        self.wait_for(lambda d: d.find_element(By.ID, "page-title").text == title and d.execute_script(HEADING_FOCUSED))

    def wait_for(self, condition, timeout=WAIT_S, ignored=()):
        # A condition may read an element the page re-renders meanwhile: it is asked again.
        wait = WebDriverWait(self.driver, timeout, ignored_exceptions=(StaleElementReferenceException, *ignored))
        return wait.until(condition)

    def app_pid(self):
        return int((self.home / "pid").read_text())

    def exit_status(self, timeout=WAIT_S):
        """The application's status, written by its wrapper just before the wrapper ends: waits
        for the wrapper's end through a process descriptor."""
        try:
            wrapper = os.pidfd_open(int((self.home / "wrapper-pid").read_text()))
        except ProcessLookupError:
            wrapper = None  # already ended
        if wrapper is not None:
            try:
                ended, _, _ = select.select([wrapper], [], [], timeout)
            finally:
                os.close(wrapper)
            if not ended:
                self.fail("the application did not exit")
        return int(self.status_file.read_text())

    def screenshot(self, name):
        """Saves the window after the page has painted: two animation frames."""
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));"
        )
        folder = ARTIFACTS / self.id().rsplit(".", 1)[-1]
        folder.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(str(folder / f"{name}.png")))
