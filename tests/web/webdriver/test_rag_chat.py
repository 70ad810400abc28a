import json
import os
import shutil
import struct
import tempfile
import unittest
import zlib
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import AppTestCase
from rag_page import (FIXTURES, MEETING_RECORD_ID, MEETING_RECORD_NAME, RagPage, install_retrieval_models,
                      write_meeting_records)

# Two language-model kinds whose families open no thinking block: the light Japanese model holds
# the random tiny model, which writes on until stopped; the 4B instruct model the scripted one,
# which writes "The answer is in the notes. <<ref:1>>" and stops.
STREAMING_MODEL, STREAMING_FILE = "LLMLightWeightJa", "6dec9b13.bin"
SCRIPTED_MODEL, SCRIPTED_FILE = "LLMQwen3_4BInstruct2507", "89bf2f9b.bin"
# A kind the catalogue gives an image projector; nothing of it is installed.
VISION_MODEL = "Gemma4_E2B_IT"
DOCUMENTS = {
    "議事メモ.txt": "次回の設計レビューは火曜日の午後に行います。会議室は三階です。\n",
    "手順.md": "# 検索の手順\n\n資料を選び、質問を入力して送信します。火曜日までに準備します。\n",
    "notes.txt": "The review notes say the meeting moves to Tuesday.\n",
}
# The send's refusal as a DisplayToUser command error's text, shown as written.
NO_MODEL_MESSAGE = "RAG Chatで使用するモデルを選択してください。"

# Records whether a source row ever showed its progress bar, from before the sources are added.
WATCH_PROGRESS = """
window.__progressSeen = new Set();
new MutationObserver(() => {
  for (const bar of document.querySelectorAll('.source-row progress')) {
    window.__progressSeen.add(bar.closest('.source-row').dataset.sourceId);
  }
}).observe(document.body, { subtree: true, childList: true, attributes: true });
"""


IMAGE_SIZE = 32


def png_bytes():
    """A red square PNG of IMAGE_SIZE pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * IMAGE_SIZE for _ in range(IMAGE_SIZE))
    header = struct.pack(">IIBBBBB", IMAGE_SIZE, IMAGE_SIZE, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class RagChat(RagPage, AppTestCase):
    def setUp(self):
        super().setUp()
        data = self.home / "data" / "razuvod"
        models = data / "resources" / "models"
        models.mkdir(parents=True)
        shutil.copyfile(FIXTURES / "llama_tiny.gguf", models / STREAMING_FILE)
        shutil.copyfile(FIXTURES / "llama_tiny_scripted.gguf", models / SCRIPTED_FILE)
        install_retrieval_models(data)
        write_meeting_records(data, self.home / "recordings")

        self.documents = self.home / "documents"
        self.documents.mkdir()
        for name, text in DOCUMENTS.items():
            (self.documents / name).write_text(text)
        self.image = self.home / "pictures" / "whiteboard.png"
        self.image.parent.mkdir()
        self.image.write_bytes(png_bytes())
        self.pending_images = data / "rag_chat" / "images" / "pending"

        # Text files open with a desktop entry of the private data folder that writes down the
        # path it was given.
        self.opened = self.home / "opened-path"
        recorder = self.home / "record-open"
        recorder.write_text(f'#!/bin/sh\nprintf "%s" "$1" > "{self.opened}"\n')
        recorder.chmod(0o755)
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True)
        (applications / "razuvod-test-open.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Record open\n"
            f"Exec={recorder} %f\nMimeType=text/plain;text/markdown;\n")
        (self.home / "config" / "mimeapps.list").write_text(
            "[Default Applications]\ntext/plain=razuvod-test-open.desktop\n"
            "text/markdown=razuvod-test-open.desktop\n")

        # The dialogs answer in order: the folder, the image; the confirmation of the deletion.
        dialogs = self.home / "dialogs.json"
        dialogs.write_text(json.dumps({"files": [[str(self.documents)], [str(self.image)]], "messages": [True]}))
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(dialogs)
        self.addCleanup(os.environ.pop, "RAZUVOD_WEBDRIVER_DIALOGS", None)
        # A short runtime folder, so that the LLM worker's socket path fits.
        runtime = tempfile.mkdtemp(prefix="rzw")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.environ["XDG_RUNTIME_DIR"] = runtime

    def choose_model(self, value):
        select = self.find("#chat-model")
        self.wait_for(lambda d: select.is_enabled())
        Select(select).select_by_value(json.dumps(value))
        self.wait_for(lambda d: d.find_elements(By.ID, "chat-model-error") == [])

    def answers(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#messages .message.assistant")

    def ask(self, question):
        field = self.find("#chat-input")
        field.send_keys(question)
        field.send_keys(Keys.ENTER)

    def test_sources_streamed_and_referenced_answers_images_and_deletion(self):
        d = self.start()
        d.set_script_timeout(60)
        d.execute_script("window.__loaded = []; window.__razuvod.listen('rag-chat-loaded-event', (e) => window.__loaded.push(e.payload));")
        self.open_chat_page()
        self.wait_for(lambda d: d.execute_script("return window.__loaded") == [{"ready": True}])
        d.execute_script(WATCH_PROGRESS)

        # A folder and a meeting record, added while no chat is open, each ingested to ready
        # behind its progress bar.
        self.press(self.find("#add-folder-source"))
        self.press(self.find("#add-meeting-record-source"))
        self.press(self.find(f'.pick-meeting-record[data-session-id="{MEETING_RECORD_ID}"]'))
        names = ("documents", MEETING_RECORD_NAME)
        for name in names:
            self.wait_ready(name)
        ids = [self.source_id(name) for name in names]
        self.assertEqual(sorted(int(i) for i in d.execute_script("return [...window.__progressSeen]")), sorted(ids))

        # Both boxes ticked in one turn, before the first change has been answered: the chat
        # keeps both.
        chat_id = self.new_chat()
        boxes = [self.use_box(name) for name in names]
        self.assertEqual([box.is_selected() for box in boxes], [False, False])
        d.execute_script("for (const box of arguments) box.click();", *boxes)
        self.wait_for(lambda d: all(self.settled_uses().get(name) for name in names)
                      and self.stored_chat_sources(chat_id) == sorted(ids))
        self.screenshot("sources-ready")

        # Without a chat model the send's refusal shows beside 送信, and the question stays.
        self.ask("モデルなし")
        self.wait_for(lambda d: d.find_element(By.ID, "send-error").text == NO_MODEL_MESSAGE)
        self.assertEqual(self.find("#chat-input").get_attribute("value"), "モデルなし")
        self.assertEqual(self.answers(), [])
        self.screenshot("no-model")
        # Emptied as a person would, so that the page sees the change.
        self.find("#chat-input").send_keys(Keys.CONTROL, "a", Keys.DELETE)
        self.wait_for(lambda d: d.find_element(By.ID, "send").get_attribute("disabled") is not None)

        # The random model writes on: its pieces stream into one answer until 停止.
        self.choose_model(STREAMING_MODEL)
        self.ask("火曜日の予定は？")
        stop = self.find("#stop")
        self.wait_for(lambda d: len(self.answers()) == 1 and len(self.answers()[0].find_element(By.CLASS_NAME, "message-text").text) > 20,
                      timeout=180)
        self.screenshot("streaming")
        self.press(stop)
        self.wait_for(lambda d: self.answers()[0].get_attribute("data-status") == "cancelled", timeout=60)
        self.assertEqual(len(self.answers()), 1)
        self.assertNotEqual(self.answers()[0].find_element(By.CLASS_NAME, "message-text").text, "")
        self.assertIn("停止しました", self.answers()[0].text)
        self.assertEqual(d.find_elements(By.ID, "stop"), [])
        self.screenshot("cancelled")

        # The scripted model finishes with a marker: the references name both sources.
        self.choose_model(SCRIPTED_MODEL)
        self.ask("設計レビューはいつですか")
        self.wait_for(lambda d: len(self.answers()) == 2 and self.answers()[1].get_attribute("data-status") == "completed",
                      timeout=180)
        answer = self.answers()[1]
        self.assertEqual(answer.find_element(By.CLASS_NAME, "message-text").text, "The answer is in the notes. [1]")
        references = answer.find_elements(By.CSS_SELECTOR, "details.reference")
        kinds = {ref.get_attribute("data-source-type") for ref in references}
        self.assertIn("file", kinds)
        self.assertTrue(kinds & {"meetingRecord", "transcript"}, kinds)
        first = references[0]
        self.assertIsNone(first.get_attribute("open"))
        self.press(answer.find_element(By.CLASS_NAME, "ref-marker"))
        self.wait_for(lambda d: first.get_attribute("open") is not None)
        self.assertNotEqual(first.find_element(By.CLASS_NAME, "excerpt").text, "")
        self.screenshot("references")

        # A file reference opens its file with the desktop's program for it.
        file_ref = next(ref for ref in references if ref.get_attribute("data-source-type") == "file")
        if file_ref.get_attribute("open") is None:
            self.press(file_ref.find_element(By.TAG_NAME, "summary"))
        self.press(file_ref.find_element(By.CLASS_NAME, "open-reference"))
        self.wait_for(lambda d: self.opened.exists() and self.opened.read_text() != "")
        self.assertIn(Path(self.opened.read_text()).name, DOCUMENTS)
        self.assertEqual(Path(self.opened.read_text()).parent, self.documents)

        # A model that reads images offers them: prepared, shown through the asset scheme, discarded.
        self.assertEqual(d.find_elements(By.ID, "attach-image"), [])
        self.choose_model(VISION_MODEL)
        self.press(self.find("#attach-image"))
        thumbnail = self.find("#attached-images img.thumbnail")
        self.wait_for(lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", thumbnail) == IMAGE_SIZE)
        self.assertEqual(len(list(self.pending_images.iterdir())), 1)
        self.screenshot("image-attached")
        self.press(self.find("#attached-images .remove-image"))
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#attached-images img") == [])
        self.wait_for(lambda d: list(self.pending_images.iterdir()) == [])

        # A meeting-record reference opens its session on the transcript page.
        session_ref = next(ref for ref in self.answers()[1].find_elements(By.CSS_SELECTOR, "details.reference")
                           if ref.get_attribute("data-source-type") in ("meetingRecord", "transcript"))
        self.press(session_ref.find_element(By.TAG_NAME, "summary"))
        self.press(session_ref.find_element(By.CLASS_NAME, "open-reference"))
        self.wait_shown("文字起こし")
        self.assertEqual(d.execute_script("return location.hash"), "#/app/transcript")
        self.screenshot("session-opened")

        # Back on the chat page, the chat is deleted after the confirmation.
        self.open_chat_page()
        row = self.find("#chat-list .chat-row")
        self.press(row.find_element(By.CLASS_NAME, "delete-chat"))
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#chat-list .chat-row") == [])
        self.find("#chats-empty")
        self.screenshot("chat-deleted")


if __name__ == "__main__":
    unittest.main()
