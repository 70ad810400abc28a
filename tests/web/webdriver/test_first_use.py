"""A new user's first sessions on the recording pages: the first start, files that are not audio,
the times and figures a file session is given, what the page says while it works, and the
pages' layout at the window's first size."""

import os
import subprocess
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from transcript_case import FIXTURES, SESSION_COMMANDS, TranscriptCase, pending_commands

# The Japanese sentence the page shows above the back end's text for a refused audio file.
REFUSED_AUDIO = "音声ファイルを読み込めません。"
# Every segment of a session, on the session's own time line, read through the page's shim.
# Notes whether the status strip ever says the transcriber is at work: a short segment is
# transcribed in a fraction of a second on a fast machine, which a poll can miss.
WATCH_TRANSCRIBING = """
window.sawTranscribing = false;
const strip = document.getElementById("transcriber-status");
new MutationObserver(() => {
  if (strip.textContent.includes("文字起こし中")) window.sawTranscribing = true;
}).observe(strip, { subtree: true, childList: true, characterData: true });
"""

READ_TIMES = """
const done = arguments[arguments.length - 1];
(async () => {
  const shim = window.__razuvod;
  const keys = await shim.invoke('get_transcript_instances');
  const rows = await shim.invoke('transcript_instance_get_all_transcript_data', { key: keys[keys.length - 1] });
  return rows.flatMap((row) => row.transcript.map((s) => [s.globalStart, s.globalEnd]));
})().then(done, (e) => done('failed: ' + (e.message ?? e)));
"""


class FirstUse(TranscriptCase):
    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def test_a_first_start_asks_for_the_output_folder_before_offering_start(self):
        self.script_dialogs([[str(self.output_dir)], [str(FIXTURES / "speech.wav")]])
        d = self.start()
        self.wait_for(lambda d: d.find_elements(By.ID, "output-dir-missing"))
        start = d.find_element(By.ID, "start-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-hint"))
        self.assertFalse(start.is_enabled(), "開始 is offered without an output folder")
        self.screenshot("no-output-folder")

        # The back end refuses an empty folder with its own kind, not the operating system's.
        self.assertEqual(self.invoke("setup_set_output_dir", {"path": ""}), {"value": None})
        refused = self.invoke("engine_start")["error"]
        self.assertEqual((refused["type"], refused["message"]), ("OutputDirNotSet", "Output directory is not set"))

        self.press("choose-output-dir")
        self.wait_for(lambda d: d.find_element(By.ID, "output-dir").text == str(self.output_dir))
        self.assertEqual(d.find_elements(By.ID, "output-dir-missing"), [])
        # Nothing to record yet: 開始 waits for an input as well.
        self.wait_for(lambda d: not d.find_elements(By.ID, "start-blocked-folder"))
        self.assertTrue(d.find_elements(By.ID, "start-blocked-input"))
        self.press("choose-audio-file")
        self.wait_for(lambda d: d.find_element(By.ID, "start-recording").is_enabled())

    def test_files_that_are_not_audio_start_no_recording(self):
        files = {
            "noise.wav": os.urandom(4096),
            "empty.wav": b"",
            "notes.mp3": "これは音声ではなく、メモの文章です。\n".encode() * 40,
        }
        for name, content in files.items():
            (self.home / name).write_bytes(content)
        names = list(files)
        self.script_dialogs([[str(self.home / names[0])], [str(self.output_dir)]] + [[str(self.home / n)] for n in names[1:]])
        d = self.set_up_file_session(names[0])
        for i, name in enumerate(names):
            if i > 0:
                self.press("choose-audio-file")
                self.wait_for(lambda d: d.find_element(By.ID, "audio-file").text.endswith(name))
            self.press("start-recording")
            shown = self.wait_for(lambda d: next((e.text for e in d.find_elements(By.ID, "start-error") if name in e.text), None), timeout=60)
            self.assertTrue(shown.startswith(REFUSED_AUDIO + "\n"), shown)
            # Said once: the kind by the sentence, the file and the decoder's reason beneath it.
            self.assertEqual(shown.count("Audio decoding error"), 1, shown)
            # Still the set-up: nothing was started.
            self.assertTrue(d.find_elements(By.ID, "start-recording"), name)
            self.assertEqual(d.find_elements(By.ID, "instance-state"), [], name)
            if i == 0:
                self.screenshot("refused-file")
        self.assertEqual(self.invoke("get_transcript_instances"), {"value": []})
        history = self.invoke("transcript_get_history_statistics")["value"]
        self.assertEqual(history["totalSessions"], 0, "a refused file left a session in the history")
        # Shown once, beside 開始: nothing reaches the engine's error list.
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#engine-errors li"), [])
        # No session folder was made for a file that could not be read.
        self.assertEqual(list(self.output_dir.iterdir()), [])

    def test_a_file_session_keeps_the_files_own_times_and_figures(self):
        pending = pending_commands(SESSION_COMMANDS)
        if pending:
            self.skipTest("not built yet: " + ", ".join(pending))
        clip = self.home / "clip12.wav"
        # The 3 s speech four times over: one segment of about 12 s, whose rows the tiny model
        # times past its end.
        subprocess.run(["sox", str(FIXTURES / "speech.wav"), str(clip), "repeat", "3"], check=True, stdin=subprocess.DEVNULL)
        length = float(subprocess.run(["soxi", "-D", str(clip)], check=True, capture_output=True, text=True).stdout)
        self.script_dialogs([[str(clip)], [str(self.output_dir)]])
        d = self.set_up_file_session("clip12.wav")
        d.execute_script(WATCH_TRANSCRIBING)
        self.press("start-recording")
        # The file is read far faster than it plays: its input says it has no level meter
        # instead of showing one that sits empty.
        [note] = self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#level-meters .file-level-note"), timeout=120)
        self.assertIn("音量メーターはありません", note.text)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#level-meters meter"), [])
        # While the segment is transcribed the status strip says so, with what still waits.
        self.wait_for(lambda d: d.execute_script("return window.sawTranscribing"), timeout=120)
        # The tiny model takes long over a long segment on a busy machine.
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"), timeout=300)
        # While the session works the page says so, and the status strip follows it.
        self.wait_for(lambda d: d.find_elements(By.ID, "session-progress"))
        self.screenshot("progress")
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"), timeout=300)
        self.wait_for(lambda d: "完了" in self.state(), timeout=300)

        times = d.execute_async_script(READ_TIMES)
        self.assertIsInstance(times, list, times)
        self.assertTrue(times)
        for start, end in times:
            self.assertLessEqual(start, end)
            self.assertLessEqual(end, length + 0.05, f"a row ends past the clip: {times}")
        self.assertGreaterEqual(max(end for _, end in times), length - 1.0, times)

        # Without a summary the summaries are not offered for export: it would write an empty file.
        self.press("open-export")
        self.wait_for(lambda d: d.find_elements(By.ID, "export-no-summaries"))
        self.assertEqual(d.find_elements(By.ID, "export-summaries"), [])
        self.press("close-export")

        speakers = {row.get_attribute("data-speaker") for row in d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row")}
        self.press("close-session")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"))
        query = {
            "titleFilter": None, "dateFrom": None, "dateTo": None, "speakerCountMin": None, "speakerCountMax": None,
            "durationMin": None, "durationMax": None, "finishedOnly": None, "participantFilter": None,
            "tagFilter": None, "orderBy": "CreatedAt", "orderDesc": True, "limit": 10, "offset": 0,
        }
        entries = self.invoke("transcript_get_history_list", {"query": query})
        self.assertIn("value", entries, entries)
        [entry] = entries["value"]["entries"]
        self.assertEqual(entry["speakerCount"], len(speakers - {""}), entry)
        # As long as the file, not the minutes its slow transcription took.
        self.assertLessEqual(entry["durationSeconds"], length, entry)
        self.assertGreaterEqual(entry["durationSeconds"], int(length) - 1, entry)

        # Opened again from the history and closed, the session keeps its figures.
        self.navigate("nav-transcript-history", "履歴")
        row = self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, f'.history-row[data-session-id="{entry["sessionId"]}"]'))
        self.assertEqual(row.find_element(By.CSS_SELECTOR, ".history-speakers").text, str(entry["speakerCount"]))
        self.press_element(row.find_element(By.CSS_SELECTOR, "button.open-session"))
        self.wait_for(lambda d: "記録済み" in self.state())
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transcript-rows .transcript-row"))
        self.press("close-session")
        self.wait_for(lambda d: d.find_elements(By.ID, "start-recording"))
        [again] = self.invoke("transcript_get_history_list", {"query": query})["value"]["entries"]
        self.assertEqual((again["speakerCount"], again["durationSeconds"]), (entry["speakerCount"], entry["durationSeconds"]), again)

    def test_a_reload_during_a_pause_still_offers_resume(self):
        pending = pending_commands(SESSION_COMMANDS)
        if pending:
            self.skipTest("not built yet: " + ", ".join(pending))
        d = self.set_up_file_session()
        self.press("start-recording")
        self.press("pause-recording")
        self.wait_for(lambda d: "一時停止" in self.state(), timeout=120)
        self.reload()
        # The paused capture reports nothing after the reload: 再開 is offered all the same.
        self.press("resume-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "pause-recording") and not d.find_elements(By.ID, "resume-recording"))
        self.press("stop-recording")
        self.wait_for(lambda d: d.find_elements(By.ID, "close-session"), timeout=300)

    def test_values_and_defaults_are_labelled(self):
        d = self.start()
        d.execute_script("window.location.hash = arguments[0]", "#/app/settings")
        self.wait_for(lambda d: d.execute_script("return document.activeElement?.id") == "page-title")
        # Proofreading is on by default; the page says that it follows the summaries, which are off.
        self.press("tab-llm")
        self.wait_for(lambda d: d.find_element(By.ID, "proofreading").is_selected())
        self.wait_for(lambda d: "要約がオフ" in d.find_element(By.ID, "proofread-plan").text)
        # The machine's figures carry their labels and units, the benchmark its Japanese state.
        self.press("tab-diagnostics")
        info = self.wait_for(lambda d: d.find_element(By.ID, "sys-info").text)
        self.assertRegex(info, r"メモリ（使用中 / 搭載）\s*\d+\.\d GiB / \d+\.\d GiB")
        self.assertNotIn("memory:", info)
        self.press("tab-gpu")
        bench = self.wait_for(lambda d: d.find_element(By.ID, "bench-llm").text.removeprefix("LLM:").strip())
        self.assertNotRegex(bench, r"\b(Running|Ready|NoDevice|Error)\b")
        self.screenshot("labelled-values")

    def test_the_pages_hold_at_the_first_window_size_and_on_a_larger_screen(self):
        d = self.start()
        self.wait_for(lambda d: d.find_elements(By.ID, "output-dir") or d.find_elements(By.ID, "output-dir-missing"))
        for size in ("800x550", "1280x800"):
            if size != "800x550":
                d.set_window_size(*map(int, size.split("x")))
                self.wait_for(lambda d: d.execute_script("return window.outerWidth") >= 1200)
            for page in ("transcript", "transcript-history", "settings", "ai-models"):
                d.execute_script("window.location.hash = arguments[0]", f"#/app/{page}")
                self.wait_for(lambda d: d.execute_script("return document.activeElement?.id") == "page-title")
                # Nothing is wider than the window: no control is squeezed or cut off.
                overflow = d.execute_script(
                    "return document.documentElement.scrollWidth - document.documentElement.clientWidth;"
                )
                self.assertLessEqual(overflow, 0, f"{page} at {size}")
                self.screenshot(f"{page}-{size}")


if __name__ == "__main__":
    unittest.main()
