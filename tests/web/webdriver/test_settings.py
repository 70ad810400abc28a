import json
import os
import re
import subprocess
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import AppTestCase

API_KEY = "sk-fixture-secret-4711"
# The application's items in the session's Secret Service, and the prefix of its API key's name.
SECRET_ITEMS = "{'xdg:schema': 'razuvod.SecretItem'}"
API_KEY_SERVICE = "'service': 'Razuvod OnlineAI API Key-d"


def secret_service(path, method, *args):
    """Calls the session's Secret Service; its answer as text, or None where there is none."""
    try:
        answer = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", path,
             "--method", method, *args],
            capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return answer.stdout if answer.returncode == 0 else None


def delete_stored_api_keys():
    """Deletes the API keys any application under test stored in the session's keyring, which
    every later test on this machine would otherwise find."""
    found = secret_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems", SECRET_ITEMS)
    for item in re.findall(r"'(/org/freedesktop/secrets/[^']+)'", found or ""):
        attributes = secret_service(item, "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Item",
                                    "Attributes")
        if attributes is not None and API_KEY_SERVICE in attributes:
            secret_service(item, "org.freedesktop.Secret.Item.Delete")


class Settings(AppTestCase):
    """The settings page driven by the keyboard alone: focus moves with Tab, controls change
    with keys."""

    def press(self, element_id, *keys):
        def focused(d):
            # Focused again on each try: a re-render may have moved the focus meanwhile.
            element = d.find_element(By.ID, element_id)
            if d.switch_to.active_element == element:
                return element
            d.execute_script("arguments[0].focus()", element)
            return False

        self.wait_for(focused).send_keys(*keys)

    def open_settings(self, tab="recording"):
        self.navigate("nav-settings", "設定")
        self.press(f"tab-{tab}", Keys.ENTER)
        self.wait_for(lambda d: d.find_elements(By.ID, f"panel-{tab}"))

    def value(self, element_id):
        return self.wait_for(
            lambda d: d.find_element(By.ID, element_id).get_attribute("value")
            if d.find_element(By.ID, element_id).is_enabled()
            else False
        )

    def checked(self, element_id):
        self.wait_for(lambda d: d.find_element(By.ID, element_id).is_enabled())
        return self.driver.find_element(By.ID, element_id).is_selected()

    def settings_json(self):
        files = list((self.home / "data").rglob("settings.json"))
        self.assertEqual(len(files), 1, files)
        return json.loads(files[0].read_text())

    def test_changed_values_survive_a_reload_and_reach_settings_json(self):
        self.start()
        self.open_settings("recording")
        encoder_before = self.value("audio-encoder")
        self.press("audio-encoder", "ogg" if encoder_before != '"ogg"' else "wav")
        self.wait_for(lambda d: self.value("audio-encoder") != encoder_before)
        encoder = json.loads(self.value("audio-encoder"))
        noise_before = self.checked("noise-reduction")
        self.press("noise-reduction", Keys.SPACE)
        self.wait_for(lambda d: self.checked("noise-reduction") != noise_before)

        self.press("tab-llm", Keys.ENTER)
        summary_before = self.value("summary-model")
        # From the first choice (none) down to the fourth language model, Qwen3 1.7B.
        self.press("summary-model", Keys.HOME, *[Keys.ARROW_DOWN] * 4)
        self.wait_for(lambda d: self.value("summary-model") == '"LLMQwen3_1_7B"')
        self.assertEqual([], self.driver.find_elements(By.CSS_SELECTOR, "#panel-llm .error-text"))
        self.assertNotEqual(summary_before, '"LLMQwen3_1_7B"')
        targets = [o.get_attribute("value") for o in self.driver.find_elements(By.CSS_SELECTOR, "#translate-target option")]
        self.assertNotIn('"Auto"', targets)
        self.assertNotIn('"Unknown"', targets)
        self.assertIn('"English"', targets)
        self.screenshot("llm-tab")

        self.reload()
        self.open_settings("recording")
        self.assertEqual(json.loads(self.value("audio-encoder")), encoder)
        self.assertEqual(self.checked("noise-reduction"), not noise_before)
        self.press("tab-llm", Keys.ENTER)
        self.assertEqual(self.value("summary-model"), '"LLMQwen3_1_7B"')
        saved = self.settings_json()
        self.assertEqual(saved["audio_encoder"], encoder)
        self.assertEqual(saved["audio_preprocessing_enabled"], not noise_before)
        self.assertEqual(saved["summarize_transcript_model"], "LLMQwen3_1_7B")
        self.assertEqual(self.driver.find_elements(By.ID, "developer-section"), [])

    def test_the_chat_model_is_chosen_among_the_models_and_never_unset(self):
        self.start()
        self.open_settings("llm")
        self.value("chat-model")
        options = lambda: [o.get_attribute("value") for o in self.driver.find_elements(By.CSS_SELECTOR, "#chat-model option")]
        # None chosen yet: 未選択 is shown as the current value, not offered beside the models.
        self.assertEqual(Select(self.driver.find_element(By.ID, "chat-model")).first_selected_option.text, "未選択")
        self.assertEqual(options().count("null"), 1)
        self.press("chat-model", Keys.END)
        self.wait_for(lambda d: self.value("chat-model") not in ("null", False))
        chosen = json.loads(self.value("chat-model"))
        # Once a model is chosen, the first choice is a model: the list cannot go back to none.
        self.assertNotIn("null", options())
        self.press("chat-model", Keys.HOME)
        self.wait_for(lambda d: self.value("chat-model") != json.dumps(chosen))
        first = json.loads(self.value("chat-model"))
        self.assertIsNotNone(first)
        self.assertEqual([], self.driver.find_elements(By.CSS_SELECTOR, "#panel-llm .error-text"))
        self.wait_for(lambda d: self.settings_json().get("chat_llm_model") == first)
        self.screenshot("chat-model")

    def test_api_key_is_set_reported_and_deleted_without_being_shown_or_logged(self):
        # Gone also when the test fails before the page deletes it.
        self.addCleanup(delete_stored_api_keys)
        d = self.start()
        self.open_settings("transcription")
        self.wait_for(lambda d: d.find_element(By.ID, "api-key-status").text == "APIキーは設定されていません")
        self.press("api-key", API_KEY, Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "api-key-status").text == "APIキーは設定済みです")
        self.assertEqual(d.find_element(By.ID, "api-key").get_attribute("value"), "")
        self.assertNotIn(API_KEY, d.page_source)
        self.screenshot("api-key-set")
        self.reload()
        self.open_settings("transcription")
        self.wait_for(lambda d: d.find_element(By.ID, "api-key-status").text == "APIキーは設定済みです")
        self.press("delete-api-key", Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "api-key-status").text == "APIキーは設定されていません")
        self.assertNotIn(API_KEY, d.page_source)
        self.stop_app()
        log = self.home / "data" / "razuvod" / "log.log"
        self.assertNotIn(API_KEY, log.read_text(errors="replace") if log.exists() else "")

    def test_output_folder_is_chosen_in_the_folder_dialog_and_listed_as_recent(self):
        folder = self.home / "recordings"
        folder.mkdir()
        answers = self.home / "dialogs.json"
        answers.write_text(json.dumps({"files": [[str(folder)]]}))
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(answers)
        try:
            d = self.start()
        finally:
            del os.environ["RAZUVOD_WEBDRIVER_DIALOGS"]
        self.open_settings("recording")
        self.press("choose-output-dir", Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "output-dir").text == str(folder))
        self.wait_for(lambda d: str(folder) in d.find_element(By.ID, "recent-output-dirs").text)
        self.assertEqual(self.settings_json()["output_dir"], str(folder))

    def test_every_tab_opens_by_keyboard(self):
        d = self.start()
        for tab in ("recording", "transcription", "llm", "gpu", "speakers", "glossary", "diagnostics"):
            self.open_settings(tab)
            self.assertEqual(d.find_element(By.ID, f"tab-{tab}").get_attribute("aria-selected"), "true")
            self.wait_for(lambda d: "読み込み中" not in d.find_element(By.ID, f"panel-{tab}").text)
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, ".error-text"), [], tab)
            self.screenshot(f"tab-{tab}")
            if tab == "gpu":
                # No device chosen: each executor picks its own.
                for select in ("llm-device", "whisper-device"):
                    self.wait_for(lambda d: Select(d.find_element(By.ID, select)).first_selected_option.text == "自動")

    def test_consent_is_asked_once_in_the_layout(self):
        d = self.start()
        self.wait_for(lambda d: d.find_element(By.ID, "consent-banner"))
        self.screenshot("consent-banner")
        self.press("consent-decline", Keys.ENTER)
        self.wait_for(lambda d: d.find_elements(By.ID, "consent-banner") == [])
        self.reload()
        self.open_settings("diagnostics")
        self.assertFalse(self.checked("send-diagnosis"))
        self.assertEqual(d.find_elements(By.ID, "consent-banner"), [])


if __name__ == "__main__":
    unittest.main()
