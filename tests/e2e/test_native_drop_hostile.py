"""A desktop drop whose address list names a file through an escape that is not UTF-8.

The framework decodes the escapes of a text/uri-list itself, so "file:///.../caf%e9//x.wav"
reaches the drop catcher as a path holding the byte 0xE9 followed by "//"; a file object made
from such a path never returns. The drop must still end in one "svNativeFileDrop" with that item
rejected, the valid file dropped with it staged and readable, and the program answering bridge
calls right after.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from test_native_drop import DRAG_SOURCE, PAGE_SCRIPT, SYSTEM_PYTHON, desktop_drag, stop_drag_source, window_geometry  # noqa: E402

# The shared page, plus a count of drop events and a bridge call as soon as a drop arrives.
HOSTILE_PAGE_SCRIPT = PAGE_SCRIPT + r"""
var dropEvents = 0;
window.addEventListener('sv-native-file-drop', function () {
  dropEvents += 1;
  if (dropEvents !== 1) return;
  var asked = performance.now();
  window.__SV_NATIVE__.getBridgeHealth({}).then(function (reply) {
    report({ kind: 'health', ok: !!(reply && reply.ok), ms: performance.now() - asked });
  });
  setTimeout(function () { report({ kind: 'drop-count', count: dropEvents }); }, 3000);
});
"""

VALID_NAME = "Été – Take №1 音楽 🎵.wav"


class HostileNativeDropEndToEnd(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sorvane-hostile-drop-")
        self.data = os.urandom(300000)
        self.valid = os.path.join(self.folder, VALID_NAME)
        with open(self.valid, "wb") as f:
            f.write(self.data)
        # A real file behind the broken escape: a folder whose name is Latin-1 "café".
        latin1 = os.path.join(os.fsencode(self.folder), b"caf\xe9")
        os.mkdir(latin1)
        with open(os.path.join(latin1, b"x.wav"), "wb") as f:
            f.write(b"RIFF")
        self.broken_uri = "file://" + self.folder + "/caf%e9//x.wav"
        self.source = None

    def tearDown(self):
        stop_drag_source(self.source)
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_drag_source(self):
        self.source = subprocess.Popen([SYSTEM_PYTHON, DRAG_SOURCE, self.broken_uri, self.valid],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.source.stdout.readline().split()
        self.assertEqual(line[:1], ["ready"], "the GTK drag source did not start")
        x, y, w, h = (int(v) for v in line[1:5])
        return x + w // 2, y + h // 2

    @staticmethod
    def report_of_kind(server, kinds, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for report in list(server._all_reports):
                if report.get("kind") in kinds:
                    return report
            time.sleep(0.05)
        raise AssertionError("no %r report; got %r" % (kinds, server._all_reports))

    def test_a_broken_escape_is_rejected_and_the_valid_file_still_arrives(self):
        with harness.TestServer({"/vst": harness.page(HOSTILE_PAGE_SCRIPT)}) as server:
            with harness.Standalone(url=server.url("/vst")) as app:
                server.wait_for_report(lambda r: r.get("kind") == "ready", timeout=40)
                shown, _ = app.wait_for_log(r"\[SorvaneVST\] Native drop catcher shown$", timeout=30)

                wx, wy, ww, wh = window_geometry(app.window_id())
                sx, sy = self.start_drag_source()
                self.assertFalse(wx <= sx < wx + ww and wy <= sy < wy + wh, "source under the program")
                desktop_drag(sx, sy, wx + ww // 2, wy + wh // 2)

                # Reports arrive in any order; the count comes 3 s after the first drop event.
                count = server.wait_for_report(lambda r: r.get("kind") == "drop-count", timeout=40)
                self.assertEqual(count["count"], 1)
                result = self.report_of_kind(server, ("dropped", "error"))
                self.assertEqual(result["kind"], "dropped", result)
                self.assertEqual(result["rejectedFileCount"], 1)
                self.assertEqual(result["message"], "")
                self.assertEqual([f["name"] for f in result["files"]], [VALID_NAME])
                got = result["files"][0]
                self.assertEqual(got["sha256"], hashlib.sha256(self.data).hexdigest())
                self.assertEqual(got["size"], len(self.data))
                self.assertTrue(got["released"])
                self.assertIn("native-files-dropped", result["diagnostics"])

                # A bridge call made as the drop arrived was answered.
                health = self.report_of_kind(server, ("health",))
                self.assertTrue(health["ok"], health)

                # The broken path was logged as rejected, with its bad byte replaced.
                app.wait_for_log(r"\[SorvaneVST\] Dropped path rejected, it is not valid UTF-8: .*/caf\ufffd//x\.wav$",
                                 after=shown, timeout=5)
                app.wait_for_log(r"\[SorvaneVST\] Emitting staged native file drop to WebView$", after=shown)

                app.stop()
                self.assertEqual(app.leftovers, [])


if __name__ == "__main__":
    unittest.main()
