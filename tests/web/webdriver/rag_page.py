"""What the chat page's tests share: the retrieval models and meeting records they start from,
and the ways they reach the page's controls."""

import os
import shutil
import subprocess
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

FIXTURES = Path(os.environ["RAZUVOD_FIXTURES"])
HISTORY_FIXTURE = os.environ["RAZUVOD_HISTORY_FIXTURE"]
# The session the history fixture writes for meeting records, with a final and a partial summary.
MEETING_RECORD_ID = "3f8e2a61-5c4d-4b7e-9a10-2d6c8f4e1b97"
MEETING_RECORD_NAME = "設計レビュー"
# The built-in retrieval models, read from the data folder's embedded folder: generated graphs.
EMBEDDED_FILES = {
    "rag_sentencepiece.model": "sentencepiece_unigram.model",
    "rag_embedder.onnx": "rag_echo_256.onnx",
    "rag_reranker.onnx": "rag_scores.onnx",
}
INGEST_TIMEOUT_S = 180


def install_retrieval_models(data):
    embedded = data / "resources" / "embedded"
    embedded.mkdir(parents=True)
    for name, fixture in EMBEDDED_FILES.items():
        shutil.copyfile(FIXTURES / fixture, embedded / name)


def write_meeting_records(data, recordings):
    subprocess.run([HISTORY_FIXTURE, str(data), str(recordings), "meeting-record"], check=True)


# The open chat's use of each source whose row has a box, by name; {} while a change is on its way.
SETTLED_USES = """
const list = document.getElementById("source-list");
if (list === null || list.getAttribute("aria-busy") === "true") return {};
const uses = {};
for (const row of list.querySelectorAll(".source-row")) {
  const box = row.querySelector(".use-source");
  if (box !== null) uses[row.querySelector(".source-name").textContent] = box.checked;
}
return uses;
"""


class RagPage:
    """Mixed into an AppTestCase: the chat page's controls."""

    def press(self, element, key=Keys.ENTER):
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(key)

    def find(self, selector, root=None):
        return self.wait_for(lambda d: (root or d).find_element(By.CSS_SELECTOR, selector))

    def open_chat_page(self):
        self.navigate("nav-rag", "チャット")

    def new_chat(self):
        self.press(self.find("#new-chat"))
        self.wait_for(lambda d: d.find_element(By.ID, "rag-conversation-title").text == "新規チャット")
        return int(self.find("#chat-list .chat-row").get_attribute("data-chat-id"))

    def screenshot_of(self, element, name):
        """A screenshot with the element in the middle of the window."""
        self.driver.execute_script("arguments[0].scrollIntoView({ block: 'center' })", element)
        self.screenshot(name)

    def source_row(self, name):
        rows = self.driver.find_elements(By.CSS_SELECTOR, ".source-row")
        return next((row for row in rows if row.find_element(By.CLASS_NAME, "source-name").text == name), None)

    def source_id(self, name):
        return int(self.source_row(name).get_attribute("data-source-id"))

    def wait_status(self, name, status, timeout=INGEST_TIMEOUT_S):
        self.wait_for(lambda d: (row := self.source_row(name)) is not None and row.get_attribute("data-status") == status,
                      timeout=timeout)

    def wait_ready(self, name):
        self.wait_status(name, "ready")

    def use_box(self, name):
        return self.source_row(name).find_element(By.CLASS_NAME, "use-source")

    def sources_settled(self):
        """No change of the open chat's sources is on its way."""
        return self.driver.find_element(By.ID, "source-list").get_attribute("aria-busy") != "true"

    def settled_uses(self):
        """Whether the open chat uses each source, by name, as its boxes show it with no change of
        the chat's sources on its way, read at one moment: a box read after a separate look at the
        list can already show a change sent since. Empty while a change is on its way, and for the
        rows without a box (no chat open)."""
        return self.driver.execute_script(SETTLED_USES)

    def stored_chat_sources(self, chat_id):
        """The ids of the chat's sources as the back end stores them."""
        return sorted(self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke('rag_chats_get', { chatId: arguments[0] })"
            ".then((chat) => done(chat.sources.map((s) => s.id)), (e) => done(['failed', String(e.message ?? e)]));",
            chat_id))
