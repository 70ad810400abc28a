import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase

# The files of the light Japanese model (TranscribeLightWeightJa) in the models folder.
LIGHT_JA_FILES = ["58b18211_decoder.bin", "58b18211_encoder.bin", "58b18211_joiner.bin", "58b18211_tokens.txt"]


class AiModels(AppTestCase):
    def setUp(self):
        super().setUp()
        self.models_dir = self.home / "data" / "razuvod" / "resources" / "models"
        # A hub nobody serves: the built-in catalogue has no revisions yet, so nothing is fetched.
        os.environ["RAZUVOD_MODEL_HUB_URL"] = "http://127.0.0.1:9"

    def open_models(self):
        d = self.driver
        link = d.find_element(By.ID, "nav-ai-models")
        d.execute_script("arguments[0].focus()", link)
        link.send_keys(Keys.ENTER)
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, ".model-row .model-installed"))
        self.wait_for(lambda d: "読み込み中" not in d.find_element(By.ID, "model-Gemma4_E2B_IT").text)

    def press(self, element_id):
        button = self.wait_for(lambda d: d.find_element(By.ID, element_id))
        self.driver.execute_script("arguments[0].focus()", button)
        button.send_keys(Keys.ENTER)

    def row(self, model):
        return self.driver.find_element(By.ID, f"model-{model}")

    def test_both_lists_with_labels_install_state_and_vision_badges(self):
        d = self.start()
        self.open_models()
        rows = [r.get_attribute("id") for r in d.find_elements(By.CSS_SELECTOR, ".model-row")]
        self.assertEqual(len(rows), 6 + 11)
        self.assertIn("日本語・軽量 (ReazonSpeech K2)", self.row("TranscribeLightWeightJa").text)
        self.assertIn("未インストール", self.row("TranscribeLightWeightJa").text)
        badges = [r.get_attribute("id") for r in d.find_elements(By.CSS_SELECTOR, ".model-row") if "画像対応" in r.text]
        self.assertIn("model-Gemma4_E2B_IT", badges)
        self.assertNotIn("model-LLMQwen3_1_7B", badges)
        self.screenshot("lists")

    def test_a_download_that_cannot_start_shows_the_reason_and_leaves_no_file(self):
        d = self.start()
        self.open_models()
        self.press("download-TranscribeLightWeightJa")
        notice = self.wait_for(lambda d: d.find_element(By.ID, "notice-TranscribeLightWeightJa"))
        self.assertIn("no download address yet", notice.text)
        self.assertIn("未インストール", self.row("TranscribeLightWeightJa").text)
        leftovers = list(self.models_dir.glob("*.download")) if self.models_dir.exists() else []
        self.assertEqual(leftovers, [])
        # The page is free for the next job.
        self.assertTrue(d.find_element(By.ID, "download-TranscribeLightWeight").is_enabled())
        self.screenshot("download-refused")

    def test_an_installed_model_is_verified_on_request_and_removed_after_confirmation(self):
        self.models_dir.mkdir(parents=True)
        for name in LIGHT_JA_FILES:
            (self.models_dir / name).write_bytes(b"fixture model bytes")
        answers = self.home / "dialogs.json"
        answers.write_text('{"messages": [true]}')
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(answers)
        try:
            d = self.start()
        finally:
            del os.environ["RAZUVOD_WEBDRIVER_DIALOGS"]
        self.open_models()
        self.assertIn("インストール済み (76 B)", self.row("TranscribeLightWeightJa").text)
        # The catalogue has no digests yet: the forced check ends with the back-end's error.
        self.press("verify-TranscribeLightWeightJa")
        notice = self.wait_for(lambda d: d.find_element(By.ID, "notice-TranscribeLightWeightJa"))
        self.assertIn("no digest yet", notice.text)
        self.assertTrue(all((self.models_dir / name).exists() for name in LIGHT_JA_FILES))
        self.press("remove-TranscribeLightWeightJa")
        self.wait_for(lambda d: "未インストール" in self.row("TranscribeLightWeightJa").text)
        self.assertFalse(any((self.models_dir / name).exists() for name in LIGHT_JA_FILES))
        self.screenshot("removed")


if __name__ == "__main__":
    unittest.main()
