import unittest

from harness import AppTestCase


class ConsoleCheck(AppTestCase):
    def test_a_page_that_throws_fails_the_console_check(self):
        d = self.start()
        d.execute_script("setTimeout(() => { throw new Error('fixture page threw'); });")
        self.wait_for(lambda _: self.front_end_errors())
        errors = self.front_end_errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("fixture page threw", errors[0])
        # The check after the test would fail on this line; it is what this test expects.
        self.front_end_errors = lambda: []

    def test_console_errors_and_rejections_reach_the_log(self):
        d = self.start()
        d.execute_script(
            "console.error('fixture console error');"
            "Promise.reject(new Error('fixture rejection'));"
        )
        self.wait_for(lambda _: len(self.front_end_errors()) == 2)
        text = "\n".join(self.front_end_errors())
        self.assertIn("fixture console error", text)
        self.assertIn("unhandled rejection: fixture rejection", text)
        self.front_end_errors = lambda: []


if __name__ == "__main__":
    unittest.main()
