"""scripts/fetch-models.sh against a model hub on 127.0.0.1 serving generated files.

Usage: fetch_models_test.py <path of fetch-models.sh>

Each test runs the script with its own list of files (their digests and sizes), its own embed
folder and data folder, and the hub's address in RAZUVOD_MODEL_HUB_URL.
"""

import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SCRIPT = None
REVISION = "0123456789abcdef0123456789abcdef01234567"


class Hub:
    """Serves the files below `root` as "<repo>/resolve/<revision>/<path>" (the query is
    ignored) and records every requested path."""

    def __init__(self, root):
        self.requests = []
        hub = self

        class Handler(SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send_head(self):
                hub.requests.append(self.path)
                return super().send_head()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), partial(Handler, directory=str(root)))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class FetchModels(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="razuvod-fetch-models-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.hub_root = self.scratch / "hub"
        self.embed_dir = self.scratch / "embed"
        self.runtime_dir = self.scratch / "data" / "razuvod" / "resources" / "embedded"
        self.hub = Hub(self.hub_root)
        self.addCleanup(self.hub.stop)
        # Two files of different sizes, one in a folder of its repository.
        self.files = {
            "segmentation.onnx": ("owner/segmentation", "onnx/model.onnx", os.urandom(300 * 1024 + 7)),
            "speaker.onnx": ("owner/speaker", "speaker.onnx", os.urandom(4096)),
        }
        # The retrieval chat's files under the names the program loads: the tokenizer goes to both
        # folders, the two networks ("data") to the data folder only.
        self.rag_files = {
            "rag_sentencepiece.model": ("owner/ruri", "tokenizer.model", os.urandom(2000), ""),
            "rag_embedder.onnx": ("owner/ruri-onnx", "onnx/model.onnx", os.urandom(200 * 1024 + 3), "data"),
            "rag_reranker.onnx": ("owner/reranker", "onnx/model.onnx", os.urandom(150 * 1024 + 1), "data"),
        }
        for repo, path, content, _ in self.rag_files.values():
            self.serve(repo, path, content)
        for repo, path, content in self.files.values():
            served = self.hub_root / repo / "resolve" / REVISION / path
            served.parent.mkdir(parents=True, exist_ok=True)
            served.write_bytes(content)

    def serve(self, repo, path, content):
        served = self.hub_root / repo / "resolve" / REVISION / path
        served.parent.mkdir(parents=True, exist_ok=True)
        served.write_bytes(content)

    def write_rag_list(self, digest_of=None):
        """The list of the three retrieval files; `digest_of` gets a wrong digest."""
        lines = []
        for name, (repo, path, content, where) in self.rag_files.items():
            digest = "f" * 64 if name == digest_of else hashlib.sha256(content).hexdigest()
            lines.append(f"{name} {repo} {path} {REVISION} {digest} {len(content)} {where}".rstrip())
        listing = self.scratch / "rag_models.txt"
        listing.write_text("\n".join(lines) + "\n")
        return listing

    def write_list(self, digest=None, size=None):
        """The list of both files; `digest` or `size` replaces that value of the first one."""
        lines = ["# our name, repository, path, revision, SHA-256, bytes"]
        for index, (name, (repo, path, content)) in enumerate(self.files.items()):
            file_digest = hashlib.sha256(content).hexdigest()
            file_size = len(content)
            if index == 0:
                file_digest = digest or file_digest
                file_size = size or file_size
            lines.append(f"{name} {repo} {path} {REVISION} {file_digest} {file_size}")
        listing = self.scratch / "models.txt"
        listing.write_text("\n".join(lines) + "\n")
        return listing

    def run_script(self, listing, *options, hub_url=None):
        env = dict(os.environ)
        env.update({
            "RAZUVOD_MODEL_HUB_URL": hub_url or self.hub.url,
            "RAZUVOD_EMBEDDED_MODELS_DIR": str(self.embed_dir),
            "XDG_DATA_HOME": str(self.scratch / "data"),
            "HOME": str(self.scratch / "home"),
        })
        return subprocess.run(["bash", SCRIPT, "--list", str(listing), *options], env=env,
                              capture_output=True, text=True, timeout=120)

    def folder_listing(self, folder):
        return sorted(p.name for p in folder.iterdir()) if folder.exists() else []

    def test_fetches_each_file_pinned_and_checked_then_a_second_run_fetches_nothing(self):
        listing = self.write_list()
        first = self.run_script(listing)
        self.assertEqual(first.returncode, 0, first.stderr)
        for name, (repo, path, content) in self.files.items():
            self.assertEqual((self.embed_dir / name).read_bytes(), content)
            self.assertEqual((self.runtime_dir / name).read_bytes(), content)
            self.assertIn(f"/{repo}/resolve/{REVISION}/{path}?download=true", self.hub.requests)
            self.assertIn(f"fetched {name} ({len(content)} bytes", first.stdout)
        # Nothing but the files themselves: no temporary file left beside them.
        self.assertEqual(self.folder_listing(self.embed_dir), sorted(self.files))
        self.assertEqual(self.folder_listing(self.runtime_dir), sorted(self.files))

        self.hub.requests.clear()
        second = self.run_script(listing)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(self.hub.requests, [])
        self.assertNotIn("fetch-models: fetched", second.stdout)
        self.assertIn("segmentation.onnx already in", second.stdout)

        # A damaged file in the embed folder is fetched again; a damaged copy in the data folder
        # is replaced from the embed folder, not from the hub.
        content = self.files["segmentation.onnx"][2]
        # The last byte flipped: random content may already end in any given byte.
        (self.embed_dir / "segmentation.onnx").write_bytes(content[:-1] + bytes([content[-1] ^ 0xFF]))
        (self.runtime_dir / "speaker.onnx").write_bytes(b"damaged")
        self.hub.requests.clear()
        third = self.run_script(listing)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertEqual(self.hub.requests, [f"/owner/segmentation/resolve/{REVISION}/onnx/model.onnx?download=true"])
        self.assertIn("fetched segmentation.onnx", third.stdout)
        self.assertIn("copied speaker.onnx into", third.stdout)
        for name, (_, _, content) in self.files.items():
            self.assertEqual((self.embed_dir / name).read_bytes(), content)
            self.assertEqual((self.runtime_dir / name).read_bytes(), content)

    def test_a_file_that_fails_its_check_or_its_transfer_is_refused_and_leaves_nothing(self):
        cases = [
            ("wrong digest", {"digest": "0" * 64}, "has the SHA-256"),
            ("wrong size", {"size": 1234}, "has 307207 bytes, not the expected 1234"),
            ("missing on the hub", {}, "could not fetch segmentation.onnx from"),
        ]
        for label, change, message in cases:
            with self.subTest(label):
                for folder in (self.embed_dir, self.runtime_dir):
                    for leftover in folder.glob("*") if folder.exists() else []:
                        leftover.unlink()
                served = self.hub_root / "owner/segmentation/resolve" / REVISION / "onnx/model.onnx"
                if label == "missing on the hub":
                    served.unlink()
                result = self.run_script(self.write_list(**change))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertIn("segmentation.onnx", result.stderr)
                # The first file failed: nothing of it, not even a temporary file, and the run
                # stopped before the second.
                self.assertEqual([p.name for p in self.embed_dir.glob(".*")], [])
                self.assertEqual(self.folder_listing(self.embed_dir), [])
                self.assertEqual(self.folder_listing(self.runtime_dir), [])

    def test_the_retrieval_files_go_where_the_program_reads_them_and_a_wrong_digest_leaves_nothing(self):
        for name in self.rag_files:
            with self.subTest(f"wrong digest of {name}"):
                for folder in (self.embed_dir, self.runtime_dir):
                    for leftover in folder.glob("*") if folder.exists() else []:
                        leftover.unlink()
                result = self.run_script(self.write_rag_list(digest_of=name))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"{name} has the SHA-256", result.stderr)
                # Neither the file nor its partial download remains in either folder.
                for folder in (self.embed_dir, self.runtime_dir):
                    self.assertNotIn(name, self.folder_listing(folder))
                    self.assertEqual([p.name for p in folder.glob(".*")], [])

        result = self.run_script(self.write_rag_list())
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, (repo, path, content, where) in self.rag_files.items():
            self.assertEqual((self.runtime_dir / name).read_bytes(), content)
            self.assertEqual((self.embed_dir / name).exists(), where != "data", name)
            self.assertIn(f"/{repo}/resolve/{REVISION}/{path}?download=true", self.hub.requests)
        self.assertEqual(self.folder_listing(self.embed_dir), ["rag_sentencepiece.model"])

    def test_if_missing_fetches_only_what_is_missing_and_offline_names_it_in_one_line(self):
        listing = self.write_rag_list()
        # Nothing in place, and no hub listening: one line naming every missing file, success.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        unreachable = f"http://127.0.0.1:{closed.getsockname()[1]}"
        closed.close()
        offline = self.run_script(listing, "--if-missing", hub_url=unreachable)
        self.assertEqual(offline.returncode, 0, offline.stderr)
        lines = (offline.stdout + offline.stderr).splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(
            "fetch-models: could not fetch rag_sentencepiece.model, rag_embedder.onnx, "
            "rag_reranker.onnx ("), lines[0])
        self.assertTrue(lines[0].endswith("); going on without them"), lines[0])
        self.assertEqual(self.folder_listing(self.runtime_dir), [])

        fetched = self.run_script(listing, "--if-missing")
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        self.assertEqual(fetched.stdout.count("fetch-models: fetched"), 3, fetched.stdout)
        # All in place: the hub is not asked again.
        self.hub.requests.clear()
        again = self.run_script(listing, "--if-missing")
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
        self.assertEqual(self.hub.requests, [])
        # One file gone: only it is fetched.
        (self.runtime_dir / "rag_reranker.onnx").unlink()
        one = self.run_script(listing, "--if-missing")
        self.assertEqual(one.returncode, 0, one.stderr)
        self.assertEqual(self.hub.requests, [f"/owner/reranker/resolve/{REVISION}/onnx/model.onnx?download=true"])
        self.assertEqual(one.stdout.count("fetch-models: fetched"), 1, one.stdout)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
