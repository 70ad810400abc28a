"""The recording page's fixture: the tiny Whisper model installed, the speaker models embedded,
an output folder, and the file dialogs scripted to answer the speech file, that folder and an
export path in turn."""

import json
import os
import re
import shutil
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


class TranscriptCase(AppTestCase):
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
        self.script_dialogs([[str(FIXTURES / "speech.wav")], [str(self.output_dir)], [str(self.export_path)]])

    def script_dialogs(self, answers):
        """The native file dialogs answer these lists of paths, one list per dialog, in order."""
        dialogs = self.home / "dialogs.json"
        dialogs.write_text(json.dumps({"files": answers}))
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(dialogs)

    def press(self, element_id, key=Keys.ENTER):
        """Sends `key` to the control once it is enabled: a control is disabled while the command
        of another runs (閉じる while 停止 is answered), and a key sent then does nothing."""
        element = self.wait_for(lambda d: (e := d.find_element(By.ID, element_id)).is_enabled() and e)
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(key)

    def texts(self, selector):
        return self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector
        )

    def state(self):
        return self.driver.find_element(By.ID, "instance-state").text

    def invoke(self, command, args=None):
        """The command's answer through the page's shim as {"value": ...}, or {"error": rejection}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke(arguments[0], arguments[1] ?? undefined)"
            ".then((value) => done({value}), (error) => done({error}));",
            command,
            args,
        )

    def set_up_file_session(self, file_name="speech.wav", started=False):
        """Chooses the audio file the dialog answers, no capture device, the installed model and
        the output folder."""

        def choose_file():
            self.press("choose-audio-file")
            self.wait_for(lambda d: d.find_element(By.ID, "audio-file").text.endswith(file_name))

        return self.set_up_session(choose_file, started)

    def set_up_system_audio_session(self):
        """Chooses the system audio's transcript alone, the installed model and the output
        folder, which is then the one dialog asked."""
        self.script_dialogs([[str(self.output_dir)]])
        return self.set_up_session(lambda: self.press("loopback-devices-0-Text", Keys.SPACE))

    def set_up_session(self, choose_inputs, started=False):
        """Clears the devices checked by default, lets `choose_inputs` choose, then chooses the
        installed model and the output folder; with `started`, on the transcript page of the
        application already running."""
        d = self.driver if started else self.start()
        # Both lists read, so no default device is checked after the boxes are cleared.
        listed = '#input-devices[aria-busy="false"], #loopback-devices[aria-busy="false"]'
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, listed)) == 2)
        for box in d.find_elements(By.CSS_SELECTOR, "#input-devices input:checked, #loopback-devices input:checked"):
            d.execute_script("arguments[0].focus()", box)
            box.send_keys(Keys.SPACE)
        choose_inputs()
        model = Select(self.wait_for(lambda d: d.find_element(By.ID, "setup-model")))
        self.wait_for(lambda d: [o.get_attribute("value") for o in model.options] == ["TranscribeLightWeight"])
        # A set language: the tiny model is too unsure of any language to pass detection.
        Select(d.find_element(By.ID, "setup-language")).select_by_visible_text("英語")
        self.press("choose-output-dir")
        self.wait_for(lambda d: d.find_element(By.ID, "output-dir").text == str(self.output_dir))
        return d

    def replace_text(self, field, text):
        self.driver.execute_script("arguments[0].focus()", field)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text)

    def press_element(self, element):
        self.driver.execute_script("arguments[0].focus()", element)
        element.send_keys(Keys.ENTER)
