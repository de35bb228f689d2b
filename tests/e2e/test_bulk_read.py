"""A 16 MiB dropped file read by the real page through readDroppedFileChunk arrives byte for
byte, with non-ASCII text crossing the same bridge in the same page session: the file's name,
bridge calls before and after the read, and their replies.

The program is the page-read host (bench/PageReadBench.cpp): an editor on the desktop whose
intake stages the file once the page's import route is on, as a drop would.
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

SIZE = 16 * 1024 * 1024
NAME = "Été – Take №1 音楽 🎵.wav"
TEXT = "Été – Take №1 音楽 🎵 \u2028 ok"

PAGE_SCRIPT = r"""
var NAME = %s, TEXT = %s;

function toBytes(base64) {
  var text = atob(base64), bytes = new Uint8Array(text.length);
  for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

async function readWhole(fileId) {
  var parts = [], total = 0, chunks = 0;
  for (var offset = 0;;) {
    var reply = await window.__SV_NATIVE__.readDroppedFileChunk({ fileId: fileId, offset: offset, size: 1048576 });
    if (!reply || reply.ok !== true) throw new Error('read failed: ' + JSON.stringify(reply));
    var bytes = toBytes(reply.base64);
    parts.push(bytes); total += bytes.length; chunks += 1;
    offset = reply.nextOffset;
    if (reply.done) break;
  }
  var all = new Uint8Array(total), at = 0;
  parts.forEach(function (p) { all.set(p, at); at += p.length; });
  var digest = await crypto.subtle.digest('SHA-256', all);
  var hex = Array.prototype.map.call(new Uint8Array(digest), function (b) {
    return ('0' + b.toString(16)).slice(-2);
  }).join('');
  return { size: total, chunks: chunks, sha256: hex };
}

window.addEventListener('sv-native-file-drop', async function (e) {
  try {
    var files = (e.detail && e.detail.files) || [];
    var before = await window.__SV_NATIVE__.logEvent({ message: TEXT });
    var read = await readWhole(files[0].fileId);
    var write = await window.__SV_NATIVE__.beginCachedArtifactWrite({ filename: NAME, artifactId: TEXT });
    var after = await window.__SV_NATIVE__.logEvent({ message: TEXT + ' ' + read.sha256 });
    report({ kind: 'read', names: files.map(function (f) { return f.name; }), read: read,
             before: before, write: write, after: after });
  } catch (error) {
    report({ kind: 'error', message: String(error && error.message || error) });
  }
});
""" % (json.dumps(NAME), json.dumps(TEXT))


class BulkReadEndToEnd(unittest.TestCase):
    def test_sixteen_mebibytes_arrive_byte_for_byte_among_non_ascii_calls(self):
        program = os.environ.get("SORVANE_PAGE_READ_HOST")
        self.assertTrue(program, "SORVANE_PAGE_READ_HOST is not set")
        data = os.urandom(SIZE)

        with tempfile.TemporaryDirectory(prefix="sorvane-bulk-") as folder, \
                harness.TestServer({"/vst": harness.page(PAGE_SCRIPT)}) as server:
            path = os.path.join(folder, NAME)
            with open(path, "wb") as f:
                f.write(data)
            finished = os.path.join(folder, "finished")
            env = dict(os.environ, HOME=folder)
            proc = subprocess.Popen([program, server.url("/vst"), path, finished], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                result = server.wait_for_report(lambda r: r.get("kind") in ("read", "error"), timeout=120)
            finally:
                open(finished, "w").close()
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

        self.assertEqual(result["kind"], "read", result)
        self.assertEqual(result["names"], [NAME])
        self.assertEqual(result["read"]["size"], SIZE)
        self.assertEqual(result["read"]["chunks"], 16)
        self.assertEqual(result["read"]["sha256"], hashlib.sha256(data).hexdigest())
        self.assertEqual(result["before"], {"ok": True})
        self.assertEqual(result["after"], {"ok": True})
        self.assertIs(result["write"]["ok"], True, result["write"])
        self.assertEqual(result["write"]["fileName"], NAME)
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
