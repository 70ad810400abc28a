import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase
from rag_page import (INGEST_TIMEOUT_S, MEETING_RECORD_ID, MEETING_RECORD_NAME, RagPage, install_retrieval_models,
                      write_meeting_records)

SOURCES = ("documents", MEETING_RECORD_NAME)

# Counts the final events of each source's ingestions, from before the sources are added.
WATCH_FINISHED_JOBS = """
window.__finished = {};
window.__razuvod.listen('rag-ingest-progress-event', ({ payload }) => {
  if (payload.phase === 'done' || payload.phase === 'failed') {
    window.__finished[payload.sourceId] = (window.__finished[payload.sourceId] ?? 0) + 1;
  }
});
"""

# Holds the answers of the page's calls of one command until the test calls window.releaseAll();
# calls after that go through at once.
HOLD_ANSWERS_UNTIL_RELEASE = """
const [command] = arguments;
const channel = window.webkit.messageHandlers.razuvod;
const post = channel.postMessage.bind(channel);
const held = [];
window.heldCalls = 0;
window.releaseAll = () => { channel.postMessage = post; for (const release of held.splice(0)) release(); };
channel.postMessage = (message) => {
  if (message.cmd !== command) return post(message);
  window.heldCalls += 1;
  const answer = post(message);
  answer.catch(() => {});
  return new Promise((resolve, reject) => held.push(() => answer.then(resolve, reject)));
};
"""


class RagSources(RagPage, AppTestCase):
    def setUp(self):
        super().setUp()
        data = self.home / "data" / "razuvod"
        install_retrieval_models(data)
        write_meeting_records(data, self.home / "recordings")
        self.documents = self.home / "documents"
        self.documents.mkdir()
        (self.documents / "議事メモ.txt").write_text("次回の設計レビューは火曜日の午後に行います。\n")
        self.second_folder = self.home / "later"
        self.second_folder.mkdir()
        (self.second_folder / "memo.txt").write_text("後から追加した資料です。\n")
        # The folder dialog answers the documents first, then the later folder; a deletion is
        # confirmed.
        dialogs = self.home / "dialogs.json"
        dialogs.write_text(json.dumps({"files": [[str(self.documents)], [str(self.second_folder)]],
                                       "messages": [True]}))
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(dialogs)
        self.addCleanup(os.environ.pop, "RAZUVOD_WEBDRIVER_DIALOGS", None)

    def open_page(self):
        d = self.start()
        d.set_script_timeout(60)
        self.open_chat_page()
        d.execute_script(WATCH_FINISHED_JOBS)
        return d

    def finished_jobs(self, name):
        return self.driver.execute_script("return window.__finished[arguments[0]] ?? 0", self.source_id(name))

    def reindex_button(self, name):
        return self.source_row(name).find_elements(By.CLASS_NAME, "reindex-source")

    def report_summary(self, name):
        row = self.source_row(name)
        self.press(row.find_element(By.CLASS_NAME, "source-report"))
        summary = self.find(".ingest-report p", row).text
        self.press(row.find_element(By.CLASS_NAME, "source-report"))
        return summary

    def add_sources(self):
        """The folder and the meeting record, each ingested to ready."""
        self.press(self.find("#add-folder-source"))
        self.press(self.find("#add-meeting-record-source"))
        self.press(self.find(f'.pick-meeting-record[data-session-id="{MEETING_RECORD_ID}"]'))
        for name in SOURCES:
            self.wait_ready(name)

    def test_sources_added_while_a_chat_is_open_join_it(self):
        d = self.open_page()
        chat_id = self.new_chat()
        self.add_sources()
        self.wait_for(lambda d: all(self.settled_uses().get(name) for name in SOURCES))
        self.assertEqual(self.stored_chat_sources(chat_id), sorted(self.source_id(name) for name in SOURCES))

        # The box says what it does, on the screen and to assistive technology.
        row = self.source_row("documents")
        self.assertEqual(row.find_element(By.CLASS_NAME, "use-source-label").text, "このチャットで使う")
        self.assertEqual(self.use_box("documents").accessible_name, "このチャットで使う")
        self.screenshot_of(row, "sources-joined")

        # A source added while no chat is open joins none: the next chat starts without sources.
        self.navigate("nav-transcript", "文字起こし")
        self.open_chat_page()
        self.press(self.find("#add-folder-source"))
        self.wait_ready("later")
        other = self.new_chat()
        self.wait_for(lambda d: self.settled_uses().get("later") is False)
        self.assertEqual(self.stored_chat_sources(other), [])

        # A source deleted from the chat's list is left out of the chat's next change.
        documents = self.source_id("documents")
        self.press(self.use_box("documents"), Keys.SPACE)
        self.wait_for(lambda d: self.sources_settled() and self.stored_chat_sources(other) == [documents])
        self.press(self.source_row("documents").find_element(By.CLASS_NAME, "delete-source"))
        self.wait_for(lambda d: self.source_row("documents") is None)
        self.press(self.use_box("later"), Keys.SPACE)
        self.wait_for(lambda d: self.sources_settled() and self.stored_chat_sources(other) == [self.source_id("later")])
        self.assertEqual(d.find_elements(By.ID, "chat-sources-error"), [])
        # The search boxes say what they search, on the screen.
        for box in ("chat-search", "source-search"):
            label = d.find_element(By.CSS_SELECTOR, f'label[for="{box}"]')
            self.assertTrue(label.is_displayed() and label.text, box)
            self.assertEqual(d.find_element(By.ID, box).accessible_name, label.text)

    def test_a_source_added_while_a_new_chat_opens_joins_it_once_open(self):
        d = self.open_page()
        # The new chat is read only once the source has been added, as on a busy machine.
        d.execute_script(HOLD_ANSWERS_UNTIL_RELEASE, "rag_chats_get")
        chat_id = self.new_chat()
        self.press(self.find("#add-folder-source"))
        self.wait_ready("documents")
        self.assertGreater(d.execute_script("return window.heldCalls"), 0)
        d.execute_script("window.releaseAll()")
        self.wait_for(lambda d: self.settled_uses().get("documents") is True)
        self.assertEqual(self.stored_chat_sources(chat_id), [self.source_id("documents")])
        self.assertEqual(d.find_elements(By.ID, "chat-sources-error"), [])

    def test_ready_sources_can_be_reindexed_and_take_in_the_files_added_since(self):
        self.open_page()
        self.add_sources()
        for name in SOURCES:
            self.assertEqual(len(self.reindex_button(name)), 1, name)
        self.assertEqual(self.report_summary("documents"), "対象 1 件、索引 1 件、除外 0 件、失敗 0 件")

        (self.documents / "手順.md").write_text("# 検索の手順\n\n資料を選び、質問を入力して送信します。\n")
        self.wait_for(lambda d: self.finished_jobs("documents") == 1)
        self.press(self.reindex_button("documents")[0])
        self.wait_for(lambda d: self.finished_jobs("documents") == 2, timeout=INGEST_TIMEOUT_S)
        self.wait_ready("documents")
        self.assertEqual(self.report_summary("documents"), "対象 2 件、索引 2 件、除外 0 件、失敗 0 件")
        self.assertEqual(len(self.reindex_button("documents")), 1)
        self.screenshot_of(self.source_row("documents"), "folder-reindexed")

        self.wait_for(lambda d: self.finished_jobs(MEETING_RECORD_NAME) == 1)
        self.press(self.reindex_button(MEETING_RECORD_NAME)[0])
        self.wait_for(lambda d: self.finished_jobs(MEETING_RECORD_NAME) == 2, timeout=INGEST_TIMEOUT_S)
        self.wait_ready(MEETING_RECORD_NAME)

    def test_a_failed_source_says_why_until_it_is_indexed_again(self):
        # A file where the folder's corpus folder must go: its ingestion cannot prepare the corpus.
        blocker = self.documents / ".razuvod_rag"
        blocker.write_text("not a folder")
        self.open_page()

        self.press(self.find("#add-folder-source"))
        self.wait_status("documents", "error")
        failure = self.find(".job-failure", self.source_row("documents"))
        sentence, detail = [p.text for p in failure.find_elements(By.TAG_NAME, "p")]
        self.assertEqual(sentence, "このソースの取り込みは次の理由で失敗しました。")
        self.assertNotEqual(detail.strip(), "", "the back end's reason is shown beneath")
        self.assertEqual(self.source_row("documents").find_element(By.CLASS_NAME, "source-status").text, "エラー")
        self.screenshot_of(failure, "source-failed")

        # The reason is stored with the source: the page read afresh still shows it.
        self.navigate("nav-transcript", "文字起こし")
        self.open_chat_page()
        self.wait_status("documents", "error")
        failure = self.find(".job-failure", self.source_row("documents"))
        self.assertEqual(failure.find_elements(By.TAG_NAME, "p")[1].text, detail)

        # Once the folder can hold its corpus, 再索引 makes it ready and the reason goes.
        blocker.unlink()
        self.press(self.reindex_button("documents")[0])
        self.wait_ready("documents")
        self.assertEqual(self.source_row("documents").find_elements(By.CLASS_NAME, "job-failure"), [])


if __name__ == "__main__":
    unittest.main()
