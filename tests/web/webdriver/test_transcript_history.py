import os
import re
import subprocess
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import AppTestCase

FIXTURE = os.environ["RAZUVOD_HISTORY_FIXTURE"]
# The fixture's sessions by descending duration (i * 7 % 12 + 1 minutes and i seconds).
LONGEST_FIRST = [5, 10, 3, 8, 1, 6, 11, 4, 9, 2]
# What only a session with live pipelines offers.
RECORDING_CONTROLS = "#pause-recording, #resume-recording, #stop-recording, #noise-reduction-live, #level-meters"


def session(i):
    return f"fixture-{i:02}"


class History(AppTestCase):
    def setUp(self):
        super().setUp()
        self.recordings = self.home / "recordings"
        subprocess.run([FIXTURE, str(self.home / "data" / "razuvod"), str(self.recordings)], check=True)

    def press(self, element, *keys):
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(*keys)

    def invoke(self, command, args=None):
        """The command's answer through the page's shim, or its error text."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke(arguments[0], arguments[1] ?? undefined)"
            ".then((value) => done({value}), (e) => done({error: typeof e === 'string' ? e : e.message}));",
            command,
            args,
        )

    def rows(self):
        """(session id, title) of each row shown, read in one script."""
        return [tuple(row) for row in self.driver.execute_script(
            "return [...document.querySelectorAll('#history-list .history-row')].map((tr) =>"
            " [tr.dataset.sessionId, tr.querySelector('.history-title')?.textContent ?? null]);"
        )]

    def row(self, i):
        return self.driver.find_element(By.CSS_SELECTOR, f'.history-row[data-session-id="{session(i)}"]')

    def open_history(self):
        d = self.start()
        self.navigate("nav-transcript-history", "履歴")
        self.wait_for(lambda d: len(self.rows()) == 10)
        return d

    def apply(self, **fields):
        form = self.driver.find_element(By.ID, "history-filters")
        for name, value in fields.items():
            element = form.find_element(By.NAME, name)
            if element.tag_name == "select":
                Select(element).select_by_value(value)
            else:
                self.press(element, Keys.CONTROL, "a", Keys.BACK_SPACE)
                if value:
                    self.press(element, value)
        self.press(form.find_element(By.ID, "apply-filters"), Keys.ENTER)

    def test_pages_filter_and_order(self):
        d = self.open_history()
        self.assertEqual(d.find_element(By.ID, "history-page-info").text, "1–10 / 12件")
        self.assertIn("12", d.find_element(By.ID, "history-statistics").text)
        self.assertFalse(d.find_element(By.ID, "history-next").get_attribute("disabled"))
        self.screenshot("list")
        self.press(d.find_element(By.ID, "history-next"), Keys.ENTER)
        self.wait_for(lambda d: [r[0] for r in self.rows()] == [session(2), session(1)])
        self.assertEqual(d.find_element(By.ID, "history-page-info").text, "11–12 / 12件")
        self.assertTrue(d.find_element(By.ID, "history-next").get_attribute("disabled"))
        self.press(d.find_element(By.ID, "history-prev"), Keys.ENTER)
        self.wait_for(lambda d: len(self.rows()) == 10)

        # Typing alone changes nothing: the filters apply on submit.
        title = d.find_element(By.NAME, "title")
        self.press(title, "週次")
        self.assertEqual(len(self.rows()), 10)
        self.press(d.find_element(By.ID, "apply-filters"), Keys.ENTER)
        self.wait_for(lambda d: [r[0] for r in self.rows()] == [session(i) for i in (11, 9, 7, 5, 3, 1)])
        self.assertTrue(d.find_element(By.ID, "history-next").get_attribute("disabled"))
        self.screenshot("title-filter")

        self.apply(title="", **{"order-by": "Duration"})
        self.wait_for(lambda d: [r[0] for r in self.rows()] == [session(i) for i in LONGEST_FIRST])
        self.screenshot("longest-first")

        self.apply(title="該当なし")
        self.wait_for(lambda d: d.find_elements(By.ID, "history-empty"))
        self.assertEqual(d.find_element(By.ID, "history-empty").text, "条件に合うセッションはありません")

    def test_the_list_shows_first_with_japanese_dates_and_whole_headers(self):
        d = self.open_history()
        # The once-asked consent answered, as a user does at the first start.
        for decline in d.find_elements(By.ID, "consent-decline"):
            self.press(decline, Keys.ENTER)
        self.wait_for(lambda d: d.find_elements(By.ID, "consent-banner") == [])
        # The rarely used conditions are folded: the first session shows on the first screen.
        self.assertIsNone(d.find_element(By.ID, "more-filters").get_attribute("open"))
        first_row_top = d.execute_script("return document.querySelector('#history-list .history-row').getBoundingClientRect().top")
        self.assertLess(first_row_top, d.execute_script("return window.innerHeight"))
        created = [c.text for c in d.find_elements(By.CSS_SELECTOR, "#history-list .history-created")]
        for text in created:
            self.assertRegex(text, r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}$")
        # Lengths read as the totals read them: minutes and seconds under an hour.
        self.assertEqual(self.row(5).find_element(By.CSS_SELECTOR, ".history-duration").text, "12:05")
        for text in (c.text for c in d.find_elements(By.CSS_SELECTOR, "#history-list .history-duration")):
            self.assertRegex(text, r"^\d{2}:\d{2}$")
        # Each header stands on one line.
        heights = d.execute_script(
            "const line = parseFloat(getComputedStyle(document.querySelector('.history-table th')).lineHeight) || 24;"
            "return [...document.querySelectorAll('.history-table th')].map((th) => th.getClientRects()[0].height / line);"
        )
        for header, lines in zip((th.text for th in d.find_elements(By.CSS_SELECTOR, ".history-table th")), heights):
            self.assertLess(lines, 2, header)
        self.screenshot("first-screen")

    def test_rename_then_delete_with_and_without_files(self):
        d = self.open_history()
        self.press(self.row(12).find_element(By.CSS_SELECTOR, "button.rename"), Keys.ENTER)
        field = self.wait_for(lambda d: self.row(12).find_element(By.CSS_SELECTOR, "input.rename-title"))
        self.press(field, Keys.CONTROL, "a")
        self.press(field, "取り消す題", Keys.ESCAPE)
        self.wait_for(lambda d: (session(12), "顧客打合せ 12") in self.rows())
        self.press(self.row(12).find_element(By.CSS_SELECTOR, "button.rename"), Keys.ENTER)
        field = self.wait_for(lambda d: self.row(12).find_element(By.CSS_SELECTOR, "input.rename-title"))
        self.press(field, Keys.CONTROL, "a")
        # Enter only once the field holds the whole new title: the typed text replaces the title
        # the field selected as it appeared.
        self.press(field, "予算会議")
        self.wait_for(lambda d: field.get_attribute("value") == "予算会議")
        self.press(field, Keys.ENTER)
        self.wait_for(lambda d: (session(12), "予算会議") in self.rows())
        detail = self.invoke("transcript_get_history_detail", {"sessionId": session(12)})
        self.assertEqual(detail["value"]["title"], "予算会議")

        internal = self.home / "data" / "razuvod" / "transcripts" / "sessions"
        for i, delete_files in ((12, False), (11, True)):
            self.press(self.row(i).find_element(By.CSS_SELECTOR, "button.delete-session"), Keys.ENTER)
            self.wait_for(lambda d: d.find_elements(By.ID, "delete-dialog"))
            self.wait_for(lambda d: d.execute_script("return document.activeElement.id") == "delete-cancel")
            box = d.find_element(By.ID, "delete-files")
            self.assertFalse(box.is_selected(), "files are kept unless asked")
            if delete_files:
                self.press(box, Keys.SPACE)
            self.press(d.find_element(By.ID, "delete-confirm"), Keys.ENTER)
            self.wait_for(lambda d: session(i) not in [r[0] for r in self.rows()])
            self.assertIsNone(self.invoke("transcript_get_history_detail", {"sessionId": session(i)})["value"])
            self.assertEqual((self.recordings / session(i)).exists(), not delete_files)
            self.assertEqual((internal / session(i)).exists(), not delete_files)
        self.assertEqual(d.find_element(By.ID, "history-page-info").text, "1–10 / 10件")

    def test_content_search_shows_progress_and_marked_results(self):
        d = self.open_history()
        # Every text the live region takes is recorded, however briefly it is shown.
        d.execute_script(
            "window.progressTexts = [];"
            "const region = document.getElementById('search-progress');"
            "new MutationObserver(() => window.progressTexts.push(region.textContent))"
            ".observe(region, {childList: true, characterData: true, subtree: true});"
        )
        self.assertEqual(d.find_element(By.ID, "search-progress").get_attribute("aria-live"), "polite")
        self.press(d.find_element(By.NAME, "term"), "予算", Keys.ENTER)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#search-results > li")) == 12)
        # Dated as the list dates its rows.
        listed = {c.text for c in d.find_elements(By.CSS_SELECTOR, "#history-list .history-created")}
        found = [c.text for c in d.find_elements(By.CSS_SELECTOR, "#search-results .search-result-created")]
        self.assertTrue(found and all(re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}", f) for f in found), found)
        self.assertTrue(listed & set(found), (listed, found))
        # Timed in the one form the history's lengths take.
        times = [t.text for t in d.find_elements(By.CSS_SELECTOR, "#search-results .search-time")]
        self.assertTrue(times and all(re.fullmatch(r"\d{2}:\d{2}", t) for t in times), times)
        texts = [t for t in d.execute_script("return window.progressTexts") if t]
        expected = ["検索中... (5/12)", "検索中... (10/12)", "検索完了"]
        self.assertEqual([t for t in texts if t in expected], expected)
        marks = d.execute_script("return [...document.querySelectorAll('#search-results mark')].map((m) => m.textContent)")
        self.assertEqual(len(marks), 24)
        self.assertEqual(set(marks), {"予算"})
        d.execute_script("document.getElementById('search-results').scrollIntoView()")
        self.screenshot("search-results")
        self.press(d.find_element(By.ID, "close-search"), Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "search-progress").text == "")
        self.assertEqual(d.find_elements(By.ID, "search-results"), [])

    def test_restore_export_and_close(self):
        d = self.open_history()
        self.press(self.row(3).find_element(By.CSS_SELECTOR, "button.open-session"), Keys.ENTER)
        self.wait_for(lambda d: d.execute_script("return location.hash") == "#/app/transcript")
        # A restored session has no pipeline: it is exported, edited and closed, never recorded.
        self.wait_for(lambda d: "記録済み" in d.find_element(By.ID, "instance-state").text)
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"))
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, RECORDING_CONTROLS), [])
        self.assertTrue(d.find_elements(By.ID, "close-session"))
        self.assertTrue(d.find_elements(By.ID, "open-export"))
        # Its recording was finished: nothing to say about how it ended.
        self.assertEqual(d.find_elements(By.ID, "recording-ended-unexpectedly"), [])
        self.screenshot("restored")
        keys = self.invoke("get_transcript_instances")["value"]
        self.assertEqual(len(keys), 1)
        target = self.home / "export.csv"
        exported = self.invoke("transcript_instance_export_transcript_to_file",
                               {"key": keys[0], "path": str(target), "config": {"format": "Csv"}})
        self.assertNotIn("error", exported)
        self.assertIn("第3回の予算について話します", target.read_text(encoding="utf-8-sig"))
        self.assertNotIn("error", self.invoke("transcript_instance_finalize", {"key": keys[0]}))
        self.wait_for(lambda d: self.invoke("get_transcript_instances")["value"] == [])

    def test_an_unfinished_session_says_its_recording_ended_and_names_its_kept_audio(self):
        # The twelfth session's recording was cut short; its microphone's audio was kept.
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=2",
                        str(self.recordings / session(12) / "mic.m4a")], check=True)
        d = self.open_history()
        self.press(self.row(12).find_element(By.CSS_SELECTOR, "button.open-session"), Keys.ENTER)
        self.wait_for(lambda d: d.execute_script("return location.hash") == "#/app/transcript")
        notice = lambda d: next((e.text for e in d.find_elements(By.ID, "recording-ended-unexpectedly")), "")
        kept = str((self.recordings / session(12) / "mic.m4a").resolve())
        self.wait_for(lambda d: f"mic: {kept}" in notice(d))
        self.assertTrue(notice(d).startswith("録音が予期せず終了しました。録音された音声は次のファイルに残っています。"), notice(d))
        self.screenshot("unfinished-restored")
        keys = self.invoke("get_transcript_instances")["value"]
        self.assertNotIn("error", self.invoke("transcript_instance_finalize", {"key": keys[0]}))


if __name__ == "__main__":
    unittest.main()
