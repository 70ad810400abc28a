import os
import re
import shutil
import tempfile
import threading
import unittest
from pathlib import Path
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase

# The files of the light Japanese model (TranscribeLightWeightJa) in the models folder.
LIGHT_JA_FILES = ["58b18211_decoder.bin", "58b18211_encoder.bin", "58b18211_joiner.bin", "58b18211_tokens.txt"]

# What the hub serves for every file: bytes that match no digest.
BODY = bytes(range(256)) * (4 * 4096)

# The models no record pins to a commit: the page offers no download for them.
WITHOUT_ADDRESS = ["TranscribeParakeetJa", "LLMQwen3_4BInstruct2507"]

# The address path of the light Japanese model's decoder in the built-in catalogue.
LIGHT_JA_DECODER_PATH = (
    "/reazon-research/reazonspeech-k2-v2/resolve/291488c8151be24d7da4bf7af26e533fad96e407/"
    "decoder-epoch-99-avg-1.onnx?download=true"
)


class LoopbackHub:
    """A model hub on the loopback interface serving BODY for every path. A transfer sends its
    first half, then waits until `release` is set before sending the rest. `paths` lists every
    requested path with its query."""

    def __init__(self):
        self.release = threading.Event()
        self.paths = []
        hub = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_HEAD(self):
                hub.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", str(len(BODY)))
                self.end_headers()

            def do_GET(self):
                hub.paths.append(self.path)
                match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
                start = int(match.group(1)) if match else 0
                body = BODY[start:]
                self.send_response(206 if match else 200)
                if match:
                    self.send_header("Content-Range", f"bytes {start}-{len(BODY) - 1}/{len(BODY)}")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                half = len(body) // 2
                try:
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    hub.release.wait(timeout=120)
                    self.wfile.write(body[half:])
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class AiModels(AppTestCase):
    def setUp(self):
        super().setUp()
        self.models_dir = self.home / "data" / "razuvod" / "resources" / "models"
        self.hub = LoopbackHub()
        self.addCleanup(self.hub.stop)
        os.environ["RAZUVOD_MODEL_HUB_URL"] = self.hub.url

    def open_models(self):
        self.navigate("nav-ai-models", "AIモデル")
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

    def test_models_without_a_download_address_are_shown_as_not_downloadable(self):
        d = self.start()
        self.open_models()
        for model in WITHOUT_ADDRESS:
            reason = self.wait_for(lambda d: d.find_element(By.ID, f"unavailable-{model}"))
            self.assertEqual(reason.text, "ダウンロードできません（公開されたファイルがありません）")
            self.assertEqual(d.find_elements(By.ID, f"download-{model}"), [])
            self.assertIn("未インストール", self.row(model).text)
        self.assertTrue(d.find_element(By.ID, "download-LLMQwen3_1_7B").is_enabled())
        self.assertEqual(d.find_elements(By.ID, "unavailable-LLMQwen3_1_7B"), [])
        self.screenshot("not-downloadable")

    def test_models_not_installed_show_their_download_size_and_installed_ones_do_not(self):
        self.install_fixture_files()
        d = self.start()
        self.open_models()
        sizes = {
            "TranscribeLightWeight": "約 190 MB",
            # The main file alone: the Core ML encoder is not fetched on this machine.
            "TranscribeHighPrecision": "約 1.1 GB",
            # The main file and its projector.
            "LLMQwen3_5_4B": "約 3.7 GB",
            "LLMQwen3_6_35BA3B": "約 23.8 GB",
        }
        for model, size in sizes.items():
            self.assertEqual(d.find_element(By.ID, f"download-size-{model}").text, f"ダウンロードサイズ {size}")
        # Every model offered for download says how large it is.
        for row in d.find_elements(By.CSS_SELECTOR, ".model-row"):
            model = row.get_attribute("id").removeprefix("model-")
            if row.find_elements(By.ID, f"download-{model}"):
                self.assertTrue(row.find_elements(By.ID, f"download-size-{model}"), model)
        for model in ["TranscribeLightWeightJa", *WITHOUT_ADDRESS]:
            self.assertEqual(d.find_elements(By.ID, f"download-size-{model}"), [], model)
        self.screenshot("download-sizes")

    def download(self, model):
        """Starts the model's download."""
        self.press(f"download-{model}")

    def leftovers(self):
        return list(self.models_dir.glob("*.download")) if self.models_dir.exists() else []

    def test_progress_mid_transfer_then_cancel_leaves_no_file(self):
        d = self.start()
        self.open_models()
        self.download("TranscribeLightWeightJa")
        # The hub holds the second half back: the transfer stays mid-way until released.
        self.wait_for(lambda d: "MiB" in d.find_element(By.ID, "download-status").text)
        fraction = float(d.find_element(By.CSS_SELECTOR, "#job-TranscribeLightWeightJa progress").get_attribute("value"))
        self.assertTrue(0 < fraction < 1, fraction)
        self.screenshot("mid-transfer")
        self.press("cancel-TranscribeLightWeightJa")
        self.hub.release.set()
        notice = self.wait_for(lambda d: d.find_element(By.ID, "notice-TranscribeLightWeightJa"))
        self.assertEqual(notice.text, "ダウンロードをキャンセルしました")
        self.wait_for(lambda d: "未インストール" in self.row("TranscribeLightWeightJa").text)
        self.assertEqual(self.leftovers(), [])

    def test_a_download_of_wrong_bytes_fails_verification_and_is_deleted(self):
        d = self.start()
        self.open_models()
        self.hub.release.set()
        self.download("TranscribeLightWeightJa")
        notice = self.wait_for(lambda d: d.find_element(By.ID, "notice-TranscribeLightWeightJa"), timeout=120)
        self.assertEqual(notice.text, "ファイルのチェックサムが一致しなかったため、このモデルのファイルを削除しました。もう一度ダウンロードしてください。")
        # Fetched at the built-in catalogue's addresses, with the hub's base replaced.
        self.assertIn(LIGHT_JA_DECODER_PATH, self.hub.paths)
        self.assertIn("未インストール", self.row("TranscribeLightWeightJa").text)
        self.assertFalse(any((self.models_dir / name).exists() for name in LIGHT_JA_FILES))
        self.assertEqual(self.leftovers(), [])
        self.screenshot("verification-failed")

    def install_fixture_files(self):
        self.models_dir.mkdir(parents=True)
        for name in LIGHT_JA_FILES:
            (self.models_dir / name).write_bytes(b"fixture model bytes")

    def test_an_installed_model_with_wrong_bytes_is_deleted_by_a_verification_on_request(self):
        self.install_fixture_files()
        d = self.start()
        self.open_models()
        self.assertIn("インストール済み (76 B)", self.row("TranscribeLightWeightJa").text)
        self.press("verify-TranscribeLightWeightJa")
        notice = self.wait_for(lambda d: d.find_element(By.ID, "notice-TranscribeLightWeightJa"))
        self.assertEqual(notice.text, "ファイルのチェックサムが一致しなかったため、このモデルのファイルを削除しました。もう一度ダウンロードしてください。")
        self.assertFalse(any((self.models_dir / name).exists() for name in LIGHT_JA_FILES))
        self.wait_for(lambda d: "未インストール" in self.row("TranscribeLightWeightJa").text)
        # A model whose files are gone is not shown in use.
        self.assertNotIn("使用中", self.row("TranscribeLightWeightJa").text)

    def test_an_installed_model_is_removed_after_confirmation(self):
        self.install_fixture_files()
        answers = self.home / "dialogs.json"
        answers.write_text('{"messages": [true]}')
        os.environ["RAZUVOD_WEBDRIVER_DIALOGS"] = str(answers)
        try:
            d = self.start()
        finally:
            del os.environ["RAZUVOD_WEBDRIVER_DIALOGS"]
        self.open_models()
        self.assertIn("インストール済み (76 B)", self.row("TranscribeLightWeightJa").text)
        self.press("remove-TranscribeLightWeightJa")
        self.wait_for(lambda d: "未インストール" in self.row("TranscribeLightWeightJa").text)
        self.assertFalse(any((self.models_dir / name).exists() for name in LIGHT_JA_FILES))
        self.screenshot("removed")

    def test_llm_stop_and_recover(self):
        # The tiny generated model as the light Japanese language model's file.
        self.models_dir.mkdir(parents=True)
        shutil.copy(Path(os.environ["RAZUVOD_FIXTURES"]) / "llama_tiny.gguf", self.models_dir / "6dec9b13.bin")
        # A short runtime folder, so that the LLM worker's socket path fits.
        runtime = tempfile.mkdtemp(prefix="rzw")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        d = self.start()
        self.open_models()
        # Nothing is loaded before a model is used: the first recovery loads it, and its loop's
        # state reaches the page.
        d.set_script_timeout(120)
        d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__razuvod.invoke('llm_recover_frontend', {model: 'LLMLightWeightJa'})"
            ".then(() => done(), () => done());"
        )
        row = lambda d: d.find_element(By.CSS_SELECTOR, "#llm-runtime li")
        self.wait_for(lambda d: "待機中" in row(d).text, timeout=120)
        self.screenshot("llm-ready")

        def press(label):
            button = row(d).find_element(By.XPATH, f".//button[text()='{label}']")
            d.execute_script("arguments[0].focus()", button)
            button.send_keys(Keys.ENTER)

        press("停止")
        self.wait_for(lambda d: "未起動" in row(d).text, timeout=120)
        self.assertEqual(d.find_elements(By.ID, "llm-runtime-error"), [])
        press("復旧")
        self.wait_for(lambda d: "待機中" in row(d).text, timeout=120)
        self.assertEqual(d.find_elements(By.ID, "llm-runtime-error"), [])
        self.screenshot("llm-recovered")


if __name__ == "__main__":
    unittest.main()
