import json
import os
import signal
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase

ROUTES = [
    ("transcript", "文字起こし"),
    ("transcript-history", "履歴"),
    ("rag", "チャット"),
    ("settings", "設定"),
    ("ai-models", "AIモデル"),
]


class Navigation(AppTestCase):
    def assert_on(self, route_id, title):
        d = self.driver
        self.wait_for(lambda d: d.execute_script("return location.hash") == f"#/app/{route_id}")
        self.wait_for(lambda d: d.find_element(By.ID, "page-title").text == title)
        current = [a.get_attribute("id") for a in d.find_elements(By.CSS_SELECTOR, 'nav a[aria-current="page"]')]
        self.assertEqual(current, [f"nav-{route_id}"])

    def test_every_route_by_mouse_and_by_keyboard(self):
        d = self.start()
        for route_id, title in ROUTES:
            d.find_element(By.ID, f"nav-{route_id}").click()
            self.assert_on(route_id, title)
            self.screenshot(f"mouse-{route_id}")
        for route_id, title in reversed(ROUTES):
            link = d.find_element(By.ID, f"nav-{route_id}")
            d.execute_script("arguments[0].focus()", link)
            link.send_keys(Keys.ENTER)
            self.assert_on(route_id, title)
            self.screenshot(f"keyboard-{route_id}")

    def test_unknown_hash_shows_not_found(self):
        d = self.start()
        d.execute_script("location.hash = '#/app/no-such-page'")
        self.wait_for(lambda d: d.find_element(By.ID, "page-title").text == "ページが見つかりません")
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, 'nav a[aria-current="page"]'), [])
        self.screenshot("not-found")

    def test_a_failed_command_shows_its_text_verbatim_beside_its_control(self):
        d = self.start()
        answer = d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke('list_input_devices')"
            ".then(() => done(null), (e) => done(typeof e === 'string' ? e : e.message));"
        )
        if answer is None:
            self.skipTest("list_input_devices is built: no pending row to show")
        shown = self.wait_for(lambda d: d.find_element(By.ID, "input-devices-error"))
        self.assertEqual(shown.text, answer)
        self.assertIn("is not built yet", answer)
        self.screenshot("pending-command")

    def test_a_resized_window_keeps_its_size_after_a_kill(self):
        d = self.start()
        d.set_window_size(1000, 700)
        self.wait_for(lambda d: d.execute_script("return window.outerWidth") == 1000)
        state = self.home / "data" / "razuvod" / ".window-state.json"

        def saved_width():
            try:
                return json.loads(state.read_text())["main"]["width"]
            except (OSError, ValueError, KeyError):
                return None

        # Written once the change has settled, without a quit.
        self.wait_for(lambda d: saved_width() == 1000)
        os.kill(self.app_pid(), signal.SIGKILL)
        self.exit_status()
        self.driver.quit()
        self.status_file.unlink()
        d = self.start()
        self.wait_for(lambda d: d.execute_script("return window.outerWidth") == 1000)


if __name__ == "__main__":
    unittest.main()
