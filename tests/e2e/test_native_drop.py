"""A real desktop drop of audio files onto the native drop catcher of the standalone program.

The page on /vst reports a host file drag through the injected bridge script and the editor
puts its drop catcher in the page's place. A small GTK window then offers the files as a
text/uri-list drag, xdotool carries it onto the catcher, and the page reads every staged file
in chunks and posts a hash of what it reassembled.

On Linux the page's engine never sees a desktop drag itself: the web view is embedded in the
program's own X window, which is the drag's target, so the framework's drop targets get it. The
page therefore starts its report with a DOM drag event carrying a file, which the bridge script
handles exactly like one from the engine.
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

TAKE = "Été – Take №1 #a+b 音楽 🎵.wav"
DRAG_SOURCE = os.path.join(os.path.dirname(__file__), "gtk_drag_source.py")
SYSTEM_PYTHON = "/usr/bin/python3"

PAGE_SCRIPT = r"""
var diagnostics = [];
window.addEventListener('sv-native-diagnostic', function (e) {
  diagnostics.push(e.detail && e.detail.type);
  // Report the drag once native drops are welcome on this route.
  if (e.detail && e.detail.type === 'native-import-drop-enabled' && e.detail.details.enabled)
    reportHostFileDrag();
});

function toBytes(base64) {
  var text = atob(base64), bytes = new Uint8Array(text.length);
  for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function readWhole(fileId) {
  var parts = [], total = 0, chunks = 0;
  function next(offset) {
    return window.__SV_NATIVE__.readDroppedFileChunk({ fileId: fileId, offset: offset })
      .then(function (reply) {
        if (!reply || reply.ok !== true) throw new Error('read failed: ' + JSON.stringify(reply));
        var bytes = toBytes(reply.base64);
        parts.push(bytes); total += bytes.length; chunks += 1;
        if (reply.done) return null;
        return next(reply.nextOffset);
      });
  }
  return next(0).then(function () {
    var all = new Uint8Array(total), at = 0;
    parts.forEach(function (p) { all.set(p, at); at += p.length; });
    return crypto.subtle.digest('SHA-256', all).then(function (digest) {
      var hex = Array.prototype.map.call(new Uint8Array(digest), function (b) {
        return ('0' + b.toString(16)).slice(-2);
      }).join('');
      return window.__SV_NATIVE__.releaseDroppedFile({ fileId: fileId }).then(function (released) {
        return { fileId: fileId, size: total, chunks: chunks, sha256: hex, released: released && released.ok };
      });
    });
  });
}

window.addEventListener('sv-native-file-drop', function (e) {
  var payload = e.detail || {};
  var files = payload.files || [];
  Promise.all(files.map(function (f) {
    return readWhole(f.fileId).then(function (r) { r.name = f.name; r.stagedSize = f.size; return r; });
  })).then(function (results) {
    report({ kind: 'dropped', files: results, rejectedFileCount: payload.rejectedFileCount,
             message: payload.message || '', diagnostics: diagnostics.slice() });
  }, function (error) {
    report({ kind: 'error', message: String(error && error.message || error), diagnostics: diagnostics.slice() });
  });
});

var dragReported = false;
function reportHostFileDrag() {
  if (dragReported) return;
  dragReported = true;
  var data = new DataTransfer();
  data.items.add(new File([new Uint8Array(4)], 'sonde – été 音楽.wav', { type: 'audio/wav' }));
  document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
}

window.addEventListener('mousedown', function (e) {
  report({ kind: 'mousedown', x: e.clientX, y: e.clientY });
}, true);

(function waitForBridge() {
  if (!window.__SV_NATIVE__) { setTimeout(waitForBridge, 50); return; }
  report({ kind: 'ready', secure: !!(window.crypto && crypto.subtle) });
  // In case the route came on before this page listened.
  setTimeout(reportHostFileDrag, 1500);
})();
"""


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def window_geometry(window_id):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def stop_drag_source(source):
    """Ends a drag source this test started, if it still runs."""
    if source is not None and source.poll() is None:
        source.terminate()
        try:
            source.wait(5)
        except subprocess.TimeoutExpired:
            source.kill()
            source.wait(5)


def desktop_drag(sx, sy, tx, ty):
    """A real X drag from (sx, sy) to (tx, ty). One xdotool process per step, with pauses: a GTK
    source needs separate moves."""
    xdotool("mousemove", sx, sy)
    time.sleep(0.1)
    xdotool("mousedown", 1)
    time.sleep(0.05)
    for dx in (4, 8, 12):
        xdotool("mousemove", sx + dx, sy + dx)
        time.sleep(0.03)
    for i in range(1, 11):
        xdotool("mousemove", sx + (tx - sx) * i // 10, sy + (ty - sy) * i // 10)
        time.sleep(0.04)
    for i in range(6):
        xdotool("mousemove", tx + (i % 4) * 3, ty + (i % 3) * 3)
        time.sleep(0.04)
    time.sleep(0.1)
    xdotool("mouseup", 1)


class NativeDropEndToEnd(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sorvane-drop-")
        self.files = {}
        # Sizes cross the 1 MiB chunk limit; names carry characters that need escaping and
        # more than ASCII, which must reach the page byte for byte.
        for name, size in ((TAKE, 2500000), ("Été kick%.aiff", 4096), ("Take 1 #a+b.wav", 1000)):
            path = os.path.join(self.folder, name)
            data = os.urandom(size)
            with open(path, "wb") as f:
                f.write(data)
            self.files[name] = (path, hashlib.sha256(data).hexdigest(), size)
        self.source = None

    def tearDown(self):
        stop_drag_source(self.source)
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_drag_source(self):
        paths = [p for p, _, _ in self.files.values()]
        self.source = subprocess.Popen([SYSTEM_PYTHON, DRAG_SOURCE] + paths,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.source.stdout.readline().split()
        self.assertEqual(line[:1], ["ready"], "the GTK drag source did not start")
        x, y, w, h = (int(v) for v in line[1:5])
        return x + w // 2, y + h // 2

    def test_desktop_drop_on_the_catcher_reaches_the_page_byte_for_byte(self):
        with harness.TestServer({"/vst": harness.page(PAGE_SCRIPT)}) as server:
            with harness.Standalone(url=server.url("/vst")) as app:
                ready = server.wait_for_report(lambda r: r.get("kind") == "ready", timeout=40)
                self.assertTrue(ready["secure"], "the page has no crypto.subtle to hash with")

                # The page saw the route go on and reported a host file drag: the catcher is up.
                app.wait_for_log(r"WebView scriptDiagnostic: host-file-drag-started \| ", timeout=20)
                shown, _ = app.wait_for_log(r"\[SorvaneVST\] Native drop catcher shown$", timeout=10)

                wx, wy, ww, wh = window_geometry(app.window_id())
                sx, sy = self.start_drag_source()
                self.assertFalse(wx <= sx < wx + ww and wy <= sy < wy + wh, "source under the program")
                tx, ty = wx + ww // 2, wy + wh // 2

                desktop_drag(sx, sy, tx, ty)

                result = server.wait_for_report(lambda r: r.get("kind") in ("dropped", "error"), timeout=30)
                self.assertEqual(result["kind"], "dropped", result)
                self.assertEqual(result["rejectedFileCount"], 0)
                self.assertEqual(result["message"], "")
                got = {f["name"]: f for f in result["files"]}
                self.assertEqual(sorted(n.encode("utf-8") for n in got),
                                 sorted(n.encode("utf-8") for n in self.files))
                for name, (_, digest, size) in self.files.items():
                    self.assertEqual(got[name]["sha256"], digest, name)
                    self.assertEqual(got[name]["size"], size, name)
                    self.assertEqual(got[name]["stagedSize"], size, name)
                    self.assertTrue(got[name]["released"], name)
                self.assertEqual(got[TAKE]["chunks"], 3)

                # The page heard the whole road, in order, and the catcher was gone first.
                road = [t for t in result["diagnostics"] if t in (
                    "native-drop-catcher-shown", "native-files-dropped", "native-drop-staged",
                    "native-drop-payload-scheduled", "native-drop-catcher-hidden", "native-drop-payload-emitted")]
                self.assertEqual(road[-6:], ["native-drop-catcher-shown", "native-files-dropped",
                                             "native-drop-staged", "native-drop-payload-scheduled",
                                             "native-drop-catcher-hidden", "native-drop-payload-emitted"])
                app.wait_for_log(r"\[SorvaneVST\] Emitting staged native file drop to WebView$", after=shown)

                # The page is back in place and takes the pointer again.
                xdotool("mousemove", wx + 200, wy + 150)
                time.sleep(0.1)
                xdotool("click", 1)
                click = server.wait_for_report(lambda r: r.get("kind") == "mousedown", timeout=10)
                self.assertEqual((click["x"], click["y"]), (200, 150))

                app.stop()
                self.assertEqual(app.leftovers, [])


if __name__ == "__main__":
    unittest.main()
