#!/usr/bin/env python3
"""Benchmark: a 64 MiB dropped file read by the page through readDroppedFileChunk, against the
same file fetched by the page from the local test server. Not a test; prints MB/s and the ratio.

Usage: bench/dropped_file_read.py <build dir>   (needs DISPLAY, e.g. an Xvfb)
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import TestServer  # noqa: E402

SIZE = 64 * 1024 * 1024

PAGE = """<!doctype html><html><body><script>
function report(o) { return fetch('/report', { method: 'POST', body: JSON.stringify(o) }); }
window.addEventListener('sv-native-file-drop', async function (event) {
  try {
    var file = event.detail.files[0];
    var bytes = 0, decodeMs = 0, calls = 0;
    var start = performance.now();
    for (var offset = 0;;) {
      var chunk = await window.__SV_NATIVE__.readDroppedFileChunk({ fileId: file.fileId, offset: offset, size: 1048576 });
      calls++;
      if (!chunk.ok) throw new Error(chunk.message);
      var d0 = performance.now();
      var text = atob(chunk.base64);
      var out = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
      decodeMs += performance.now() - d0;
      bytes += out.length;
      offset = chunk.nextOffset;
      if (chunk.done) break;
    }
    var bridgeMs = performance.now() - start;
    var h0 = performance.now();
    for (var k = 0; k < 200; k++) await window.__SV_NATIVE__.getBridgeHealth();
    var healthMs = (performance.now() - h0) / 200;
    // Three fetches: the first (the figure the ratio has used so far) and two more, which show
    // how much faster the test server and the page's network process get once warm.
    var fetches = [], body = null;
    for (var f = 0; f < 3; f++) {
      var f0 = performance.now();
      body = await (await fetch('/file')).arrayBuffer();
      fetches.push(performance.now() - f0);
    }
    await report({ bytes: bytes, calls: calls, bridgeMs: bridgeMs, decodeMs: decodeMs,
                   fetchBytes: body.byteLength, fetchMs: fetches[0],
                   fetches: fetches, healthMs: healthMs });
  } catch (e) {
    await report({ error: String(e) });
  }
});
</script></body></html>"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "bench", "sorvane_bench_page_read")
    data = os.urandom(SIZE)

    with tempfile.TemporaryDirectory() as folder, TestServer({"/vst": PAGE, "/file": data}) as server:
        path = os.path.join(folder, "bench.wav")
        with open(path, "wb") as f:
            f.write(data)
        finished = os.path.join(folder, "finished")

        proc = subprocess.Popen([program, server.url("/vst"), path, finished],
                                stdout=subprocess.DEVNULL, stderr=open(os.environ.get("SORVANE_BENCH_LOG", os.devnull), "w"))
        try:
            r = server.wait_for_report(timeout=float(os.environ.get("SORVANE_BENCH_TIMEOUT", "170")))
        finally:
            open(finished, "w").close()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    if "error" in r:
        print("page error:", r["error"])
        return 1

    bridge = r["bytes"] / 1e6 / (r["bridgeMs"] / 1000)
    fetched = r["fetchBytes"] / 1e6 / (r["fetchMs"] / 1000)
    print("readDroppedFileChunk: %d bytes in %d calls, %.1f MB/s (page-side Base64 decode %.0f ms of %.0f ms)"
          % (r["bytes"], r["calls"], bridge, r["decodeMs"], r["bridgeMs"]))
    fastest = r["fetchBytes"] / 1e6 / (min(r["fetches"]) / 1000)
    print("fetch():              %d bytes, %.1f MB/s first (%s MB/s in three fetches)"
          % (r["fetchBytes"], fetched, ", ".join("%.1f" % (r["fetchBytes"] / 1e6 / (ms / 1000)) for ms in r["fetches"])))
    print("ratio bridge/fetch:   %.3f against the first fetch, %.3f against the fastest" % (bridge / fetched, bridge / fastest))
    print("getBridgeHealth:      %.3f ms per call (200 calls after the read)" % r["healthMs"])
    return 0 if r["bytes"] == SIZE else 1


if __name__ == "__main__":
    sys.exit(main())
