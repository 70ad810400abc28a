import json
import os
import re
import shutil
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import AppTestCase

FIXTURES = Path(os.environ["RAZUVOD_FIXTURES"])
COMMAND_LIST = Path(__file__).resolve().parents[3] / "gui" / "app" / "src" / "commands" / "command_list.def"
# The light Whisper model's file in the models folder, filled with the tiny test model.
WHISPER_FILE = "2f038bdf.bin"
# The speaker models a recording loads from the embedded folder (the default embedding model);
# the segmentation hears one speaker throughout, so the speech file is one segment.
EMBEDDED_FILES = {
    "pyannote_segmentation.onnx": "segmentation_one_speaker.onnx",
    "wespeaker_voxceleb_ecapa_tdnn512.onnx": "speaker_embedding.onnx",
}
# The commands the recording session drives; the session test needs them built.
SESSION_COMMANDS = [
    "engine_start", "engine_pause_capture", "engine_restart_capture", "engine_stop", "get_transcript_instances",
    "transcript_pipeline_stop_capture", "transcript_instance_postprocess", "transcript_instance_finalize",
    "transcript_instance_get_state", "transcript_instance_get_all_transcript_data",
    "transcript_instance_get_all_speakers", "transcript_instance_set_speaker_name",
    "transcript_instance_get_all_text_variants", "transcript_instance_transcription_set_text_variant",
    "transcript_instance_export_transcript_to_file",
]

# What only a session with live pipelines offers.
RECORDING_CONTROLS = "#pause-recording, #resume-recording, #stop-recording, #noise-reduction-live, #level-meters"


def pending_commands(names):
    rows = re.findall(r"RZ_COMMAND\((\w+),[^,]*,[^,]*,\s*\([^)]*\)\s*,\s*\w+,\s*(\w+)", COMMAND_LIST.read_text())
    state = dict(rows)
    return [name for name in names if state.get(name) != "wired"]


READ_ALL = """
const done = arguments[arguments.length - 1];
(async () => {
  const shim = window.__razuvod;
  const keys = await shim.invoke('get_transcript_instances');
  const key = keys[keys.length - 1];
  const rows = await shim.invoke('transcript_instance_get_all_transcript_data', { key });
  const manual = new Map(await shim.invoke('transcript_instance_get_all_text_variants', { key, textType: 'manual' }));
  const proofread = new Map(await shim.invoke('transcript_instance_get_all_text_variants', { key, textType: 'proofread' }));
  return rows.map((row) => manual.get(row.id)?.text ?? proofread.get(row.id)?.text
    ?? row.transcript.map((segment) => segment.text).join(''));
})().then(done, (e) => done('failed: ' + (e.message ?? e)));
"""


class Transcript(AppTestCase):
    def setUp(self):
        super().setUp()
        models = self.home / "data" / "razuvod" / "resources" / "models"
        models.mkdir(parents=True)
        shutil.copyfile(FIXTURES / "whisper_tiny.bin", models / WHISPER_FILE)
        embedded = models.parent / "embedded"
        embedded.mkdir()
        for name, fixture in EMBEDDED_FILES.items():
            shutil.copyfile(FIXTURES / fixture, embedded / name)
        self.output_dir = self.home / "sessions"
        self.output_dir.mkdir()
        self.export_path = self.home / "export" / "transcript.txt"
        self.export_path.parent.mkdir()
        # The file dialogs answer in this order: the audio file, the output folder, the export.
        dialogs = self.home / "dialogs.json"
        dialogs.write_text(json.dumps({"files": [[str(FIXTURES / "speech.wav")], [str(self.output_dir)], [str(self.export_path)]]}))
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(dialogs)

    def press(self, element_id, key=Keys.ENTER):
        element = self.wait_for(lambda d: d.find_element(By.ID, element_id))
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(key)

    def texts(self, selector):
        return self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector
        )

    def state(self):
        return self.driver.find_element(By.ID, "instance-state").text

    def set_up_file_session(self):
        """Chooses the speech file, no capture device, the installed model and the output folder."""
        d = self.start()
        # Both lists read, so no default device is checked after the boxes are cleared.
        listed = '#input-devices[aria-busy="false"], #loopback-devices[aria-busy="false"]'
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, listed)) == 2)
        for box in d.find_elements(By.CSS_SELECTOR, "#input-devices input:checked, #loopback-devices input:checked"):
            d.execute_script("arguments[0].focus()", box)
            box.send_keys(Keys.SPACE)
        self.press("choose-audio-file")
        self.wait_for(lambda d: d.find_element(By.ID, "audio-file").text.endswith("speech.wav"))
        model = Select(self.wait_for(lambda d: d.find_element(By.ID, "setup-model")))
        self.wait_for(lambda d: [o.get_attribute("value") for o in model.options] == ["TranscribeLightWeight"])
        # A set language: the tiny model is too unsure of any language to pass detection.
        Select(d.find_element(By.ID, "setup-language")).select_by_visible_text("英語")
        self.press("choose-output-dir")
        self.wait_for(lambda d: d.find_element(By.ID, "output-dir").text == str(self.output_dir))
        return d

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
        d.refresh()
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

    def replace_text(self, field, text):
        self.driver.execute_script("arguments[0].focus()", field)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text)

    def press_element(self, element):
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(Keys.ENTER)


if __name__ == "__main__":
    unittest.main()
