"""The chat's source choices say what is true: the meeting-record picker offers only sessions
with 議事録, a folder is added once, failures read as sentences with the model's name, and a
message preview shows no reference markers."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import AppTestCase
from rag_page import (FIXTURES, HISTORY_FIXTURE, MEETING_RECORD_ID, MEETING_RECORD_NAME, RagPage,
                      install_retrieval_models, write_meeting_records)

# The scripted model, which answers "The answer is in the notes. <<ref:1>>", as the 4B model.
SCRIPTED_MODEL, SCRIPTED_FILE = "LLMQwen3_4BInstruct2507", "89bf2f9b.bin"
# A model the catalogue knows and nothing installs, and its name on the page.
MISSING_MODEL, MISSING_LABEL = "LLMQwen3_1_7B", "Qwen3 1.7B (軽量)"
ALREADY_ADDED = "このフォルダーはすでにソースとして追加されています。"


class ChatSourceChoices(RagPage, AppTestCase):
    def setUp(self):
        super().setUp()
        data = self.home / "data" / "razuvod"
        models = data / "resources" / "models"
        models.mkdir(parents=True)
        shutil.copyfile(FIXTURES / "llama_tiny_scripted.gguf", models / SCRIPTED_FILE)
        install_retrieval_models(data)
        # Twelve sessions without summaries, then the meeting record with two.
        subprocess.run([HISTORY_FIXTURE, str(data), str(self.home / "recordings")], check=True)
        write_meeting_records(data, self.home / "recordings")
        self.documents = self.home / "documents"
        self.documents.mkdir()
        (self.documents / "議事メモ.txt").write_text("次回の設計レビューは火曜日の午後に行います。\n")
        # The folder dialog answers the same folder twice.
        dialogs = self.home / "dialogs.json"
        dialogs.write_text(json.dumps({"files": [[str(self.documents)], [str(self.documents) + "/"]]}))
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(dialogs)
        self.addCleanup(os.environ.pop, "RAZUVOD_WEBDRIVER_DIALOGS", None)
        # A short runtime folder, so that the LLM worker's socket path fits.
        runtime = tempfile.mkdtemp(prefix="rzw")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.environ["XDG_RUNTIME_DIR"] = runtime

    def invoke(self, command, args=None):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke(arguments[0], arguments[1] ?? undefined)"
            ".then((value) => done({value}), (error) => done({error}));",
            command,
            args,
        )

    def source_names(self):
        return sorted(e.text for e in self.driver.find_elements(By.CSS_SELECTOR, ".source-row .source-name"))

    def choose_model(self, value):
        select = self.find("#chat-model")
        self.wait_for(lambda d: select.is_enabled())
        Select(select).select_by_value(json.dumps(value))
        self.wait_for(lambda d: d.find_elements(By.ID, "chat-model-error") == [])

    def ask(self, question):
        field = self.find("#chat-input")
        field.send_keys(question)
        field.send_keys(Keys.ENTER)

    def test_the_picker_offers_only_sessions_with_meeting_records(self):
        d = self.start()
        d.set_script_timeout(60)
        self.open_chat_page()
        self.new_chat()
        self.press(self.find("#add-meeting-record-source"))
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".pick-meeting-record")) == 10)
        picks = d.find_elements(By.CSS_SELECTOR, ".pick-meeting-record")
        self.assertEqual([p.is_enabled() for p in picks], [False] * 10)
        self.assertEqual(self.find(".picker .hint-text").text, "議事録（要約）がないため追加できません")
        self.screenshot("picker")

        # One without summaries is refused before anything is stored.
        refused = self.invoke("rag_sources_create_meeting_record", {"req": {"transcriptHistoryId": "fixture-03", "name": None}})
        self.assertEqual(refused["error"]["type"], "DisplayToUser")
        self.assertEqual(self.invoke("rag_sources_list", {"type": None, "pinned": None, "search": None})["value"]["sources"], [])

        field = self.find("#meeting-record-search")
        field.send_keys("設計")
        field.send_keys(Keys.ENTER)
        pick = self.find(f'.pick-meeting-record[data-session-id="{MEETING_RECORD_ID}"]')
        self.wait_for(lambda d: pick.is_enabled())
        self.press(pick)
        self.wait_ready(MEETING_RECORD_NAME)
        self.wait_for(lambda d: self.settled_uses().get(MEETING_RECORD_NAME) is True)

    def test_a_folder_is_added_once_and_failures_read_as_sentences(self):
        d = self.start()
        d.set_script_timeout(60)
        self.open_chat_page()
        self.press(self.find("#add-folder-source"))
        self.wait_ready("documents")
        self.press(self.find("#add-folder-source"))
        self.wait_for(lambda d: d.find_element(By.ID, "add-source-error").text == ALREADY_ADDED)
        self.assertEqual(self.source_names(), ["documents"])

        # A model that is not installed is named as the page names it, with no "Error:".
        self.new_chat()
        self.choose_model(MISSING_MODEL)
        self.ask("予定は？")
        error = self.wait_for(lambda d: d.find_element(By.ID, "send-error").text)
        self.assertIn(MISSING_LABEL, error)
        self.assertNotIn(MISSING_MODEL, error)
        self.assertNotIn("Error:", error)
        self.screenshot("model-not-installed")

    def test_a_message_preview_shows_no_reference_markers(self):
        d = self.start()
        d.set_script_timeout(60)
        self.open_chat_page()
        self.press(self.find("#add-folder-source"))
        self.wait_ready("documents")
        self.new_chat()
        self.choose_model(SCRIPTED_MODEL)
        self.ask("設計レビューはいつですか")
        self.wait_for(lambda d: any(a.get_attribute("data-status") == "completed"
                                    for a in d.find_elements(By.CSS_SELECTOR, "#messages .message.assistant")),
                      timeout=180)
        self.reload()
        self.open_chat_page()
        preview = self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, "#chat-list .chat-preview").get_attribute("textContent"))
        self.assertEqual(preview, "The answer is in the notes.")


if __name__ == "__main__":
    unittest.main()
