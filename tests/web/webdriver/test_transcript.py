import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from transcript_case import READ_ALL, RECORDING_CONTROLS, SESSION_COMMANDS, TranscriptCase, pending_commands


class Transcript(TranscriptCase):
    def test_set_up_lists_the_installed_model_and_takes_the_audio_file(self):
        d = self.set_up_file_session()
        self.assertTrue(d.find_element(By.ID, "start-recording").is_enabled())
        self.screenshot("setup")

    def test_a_file_session_from_start_to_close(self):
        pending = pending_commands(SESSION_COMMANDS)
        if pending:
            self.skipTest("not built yet: " + ", ".join(pending))
        d = self.set_up_file_session()
        self.press("start-recording")
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"), timeout=120)
        self.screenshot("rows")

        # The pause shown is the one the pipeline reports.
        self.press("pause-recording")
        self.wait_for(lambda d: "一時停止" in self.state())
        self.press("resume-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "pause-recording"))
        self.assertNotIn("一時停止", self.state())
        # A file's input stays open after its end: its pipeline lives until 停止.
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"), timeout=120)
        self.assertEqual(self.texts("#transcript-rows .text"), d.execute_async_script(READ_ALL))

        speaker_id = d.find_element(By.CSS_SELECTOR, "#transcript-rows .transcript-row").get_attribute("data-speaker")
        self.replace_text(d.find_element(By.ID, f"speaker-{speaker_id}-name"), "会議の司会")
        self.press(f"speaker-{speaker_id}-rename")
        same_speaker = f'#transcript-rows .transcript-row[data-speaker="{speaker_id}"] .speaker-name'
        self.wait_for(lambda d: set(self.texts(same_speaker)) == {"会議の司会"})

        first = d.find_element(By.CSS_SELECTOR, "#transcript-rows .transcript-row .edit-row")
        d.execute_script("arguments[0].focus()", first)
        first.send_keys(Keys.ENTER)
        self.replace_text(self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, "#transcript-rows textarea")), "手で直した文")
        self.press_element(d.find_element(By.CSS_SELECTOR, "#transcript-rows .save-row"))
        self.wait_for(lambda d: self.texts("#transcript-rows .text")[:1] == ["手で直した文"])
        self.reload()
        self.wait_for(lambda d: self.texts("#transcript-rows .text")[:1] == ["手で直した文"])
        self.assertEqual(self.texts("#transcript-rows .text"), d.execute_async_script(READ_ALL))

        self.press("open-export")
        self.press("export-transcript")
        self.wait_for(lambda d: d.find_elements(By.ID, "export-notice") or d.find_elements(By.ID, "export-error"))
        self.assertEqual(d.find_elements(By.ID, "export-error"), [])
        self.assertIn("手で直した文", self.export_path.read_text())
        self.press("close-export")

        # After the reload the page knows only the instance's state: once the queued audio has
        # been transcribed the session is done, with no pipeline left to pause or stop.
        self.wait_for(lambda d: "完了" in self.state(), timeout=180)
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"))
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, RECORDING_CONTROLS), [])
        self.screenshot("finished")
        self.press("close-session")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"))
        self.screenshot("closed")

    def test_a_file_that_is_no_audio_is_refused_with_a_japanese_sentence_and_the_detail_beneath(self):
        notes = self.home / "notes.txt"
        notes.write_text("議事メモ\n")
        self.script_dialogs([[str(notes)], [str(self.output_dir)]])
        self.set_up_file_session("notes.txt")
        self.press("start-recording")
        error = self.wait_for(lambda d: d.find_element(By.ID, "start-error"), timeout=120)
        sentence = error.find_element(By.CLASS_NAME, "error-sentence").text
        lines = error.text.splitlines()
        self.screenshot("not-audio")
        self.assertRegex(sentence, r"^[^A-Za-z]+$", "the first sentence is Japanese")
        self.assertEqual(lines[0], sentence)
        self.assertIn("notes.txt", "\n".join(lines[1:]), "the back end's detail beneath")


if __name__ == "__main__":
    unittest.main()
