"""The LLM settings say which model will proofread the next recording, and the recording is
proofread as they say."""

import json
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from test_session_truths import SUMMARY_MODEL, install_summary_model
from transcript_case import TranscriptCase


class ProofreadPlan(TranscriptCase):
    def rows(self):
        return self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"), timeout=120)

    def test_the_llm_settings_say_which_model_proofreads_as_the_recording_does(self):
        install_summary_model(self)
        d = self.start()
        d.execute_script("window.location.hash = arguments[0]", "#/app/settings")
        self.wait_for(lambda d: d.execute_script("return document.activeElement?.id") == "page-title")
        self.press("tab-llm")
        plan = lambda: self.wait_for(lambda d: d.find_element(By.ID, "proofread-plan")).text

        # Fresh settings store no proofreading mode: recordings are proofread as with 要約と同じモデル.
        self.wait_for(lambda d: "既定" in Select(d.find_element(By.ID, "proofread-mode")).first_selected_option.text)
        self.assertIn("要約がオフのため、校正は行われません", plan())
        self.press("summarize", Keys.SPACE)
        self.wait_for(lambda d: "Gemma4 E4B" in plan())
        Select(d.find_element(By.ID, "summary-model")).select_by_value(json.dumps(SUMMARY_MODEL))
        self.wait_for(lambda d: plan() == "録音は Qwen3 4B Instruct で校正されます")
        self.assertIsNone(self.settings().get("llm_proofread_transcript_model_mode"))
        self.screenshot("proofread-plan")

        # The recording is proofread so, with the summary model.
        d.execute_script("window.location.hash = arguments[0]", "#/app/transcript")
        self.set_up_file_session(started=True)
        self.press("start-recording")
        self.rows()
        log = self.home / "data" / "razuvod" / "log.log"
        self.wait_for(lambda d: "Transcript proofread task has been started successfully" in log.read_text(errors="replace"))
        self.assertIn("(compat mode)", log.read_text(errors="replace"))

    def settings(self):
        [settings] = (self.home / "data").rglob("settings.json")
        return json.loads(settings.read_text())


if __name__ == "__main__":
    unittest.main()
