"""Drag-out in the standalone program with the real web view.

The test page downloads a 5 MiB artifact from the loopback server, streams it through the bridge
in 256 KiB Base64 chunks into the cache folder and reports the replies; the test compares the
cached file with the source. Then a drag as a user makes it: xdotool presses on the page, the
page's dragstart handler calls beginDragOutArtifact, and xdotool carries the pointer to a small
GTK drop target and releases."""

import os
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACT_SIZE = 5 * 1024 * 1024
CHUNK = 256 * 1024
FILE_NAME = "Été – Render №1 #final% 音楽 🎵.wav"


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True)


def window_geometry(window_id):
    out = subprocess.run(["xwininfo", "-id", str(window_id)], check=True, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            values[key] = int(value)
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])


def user_drag(start, end):
    """The measured recipe: one xdotool process per action, a small first move, several moves."""
    (sx, sy), (ex, ey) = start, end
    xdotool("mousemove", sx, sy)
    time.sleep(0.3)
    xdotool("mousedown", 1)
    time.sleep(0.1)
    for step in range(1, 4):
        xdotool("mousemove", sx + 4 * step, sy + 3 * step)
        time.sleep(0.05)
    time.sleep(0.3)  # the page's dragstart handler calls the bridge
    for step in range(1, 9):
        xdotool("mousemove", sx + (ex - sx) * step // 8, sy + (ey - sy) * step // 8)
        time.sleep(0.04)
    time.sleep(0.15)
    xdotool("mouseup", 1)


class DragOutEndToEnd(unittest.TestCase):
    def test_artifact_streamed_through_the_page_then_dragged_out(self):
        artifact = os.urandom(ARTIFACT_SIZE)
        with open(os.path.join(HERE, "dragout_page.html"), "rb") as f:
            page = f.read()
        routes = {"/vst": page,
                  "/artifact.bin": lambda handler: (200, "application/octet-stream", artifact)}

        with harness.TestServer(routes) as server, \
                harness.Standalone(url=server.url("/vst?chunk=%d&name=%s" % (CHUNK, urllib.parse.quote(FILE_NAME, safe="")))) as app:
            upload = server.wait_for_report(lambda r: r.get("kind") == "upload", timeout=120)["data"]
            self.assertNotIn("error", upload)

            cache = os.path.join(app.home, ".config", "Sorvane", "VST Drag Out")
            cached = os.path.join(cache, FILE_NAME)
            begun, finished = upload["begun"], upload["finished"]
            self.assertEqual(begun, {"ok": True, "transferId": begun["transferId"], "fileName": FILE_NAME})
            self.assertEqual(upload["appends"],
                             [min((i + 1) * CHUNK, ARTIFACT_SIZE) for i in range(ARTIFACT_SIZE // CHUNK)])
            self.assertEqual(finished, {"ok": True, "nativeFileId": finished["nativeFileId"], "path": cached,
                                        "fileName": FILE_NAME, "size": ARTIFACT_SIZE})
            with open(cached, "rb") as f:
                self.assertTrue(f.read() == artifact, "the cached file's bytes differ from the source")
            self.assertEqual(os.listdir(cache), [FILE_NAME])
            print("upload: 5 MiB through the page in %.2f s" % upload["seconds"])

            log = app.log_text()
            self.assertIn("[SorvaneVST] Bridge call appendCachedArtifactChunk {transferId=%s, chunkIndex=19}"
                          % begun["transferId"], log)
            self.assertEqual(len(upload["firstChunkHead"]), 64)
            self.assertNotIn(upload["firstChunkHead"], log)

            target = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "gtk_drop_target.py"), "1300", "150"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
            try:
                ready = target.stdout.readline().split()
                self.assertEqual(ready[:1], ["READY"], "the GTK drop target did not start")
                wx, wy, ww, wh = window_geometry(app.window_id())
                tx, ty, tw, th = map(int, ready[1:5])
                user_drag((wx + ww // 2, wy + wh // 2), (tx + tw // 2, ty + th // 2))

                drag = server.wait_for_report(lambda r: r.get("kind") == "drag", timeout=15)["data"]
                line = [""]
                reader = threading.Thread(target=lambda: line.__setitem__(0, target.stdout.readline()), daemon=True)
                reader.start()
                reader.join(5)
                dropped = line[0].strip()
            finally:
                target.terminate()
                target.wait(5)

            # The drop target receives exactly the cached file ("#", "%", blanks and more than ASCII
            # in its path).
            self.assertEqual(drag, {"ok": True, "status": "dragging", "path": cached})
            self.assertEqual(dropped, "DROP " + cached)
            print("drag: " + dropped)

            app.stop()
            self.assertEqual(app.leftovers, [], "page processes outlived the program")


if __name__ == "__main__":
    unittest.main()
