#!/usr/bin/env python3
"""Benchmark: how long the standalone program takes to quit (SIGTERM, handled like its close
button) when idle and while megabytes move between it and its page, side by side in one run.
Under traffic the page uploads a drag-out in 1 MiB Base64 chunks and fetches 2 MiB replies, one
call at a time each way, both loops at once. Prints each run's seconds, whether the close needed
the kill fallback, and the median of each case. Not a test.

Usage: bench/close_times.py [runs per case]   (SORVANE_STANDALONE names the program; needs DISPLAY)
"""

import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE_SCRIPT = r"""
var backend = window.__JUCE__.backend, native = window.__SV_NATIVE__;
var waiting = {}, nextId = 1000000;
backend.addEventListener("__juce__complete", function (m) {
  var resolve = waiting[m.promiseId];
  if (resolve) { delete waiting[m.promiseId]; resolve(m.result); }
});
function rawCall(method) {
  return new Promise(function (resolve) {
    var id = nextId++;
    waiting[id] = resolve;
    backend.emitEvent("__juce__invoke", { name: "svBridgeCall", params: [method, {}], resultId: id });
  });
}
async function uploads() {
  var chunk = btoa(String.fromCharCode.apply(null, new Uint8Array(49152))).repeat(16);
  for (;;) {
    var begun = await native.beginCachedArtifactWrite({ mimeType: "audio/wav", filename: "Été – Take №1 音楽 🎵.wav" });
    for (var i = 0; i < 32; i++) await native.appendCachedArtifactChunk({ transferId: begun.transferId, chunkIndex: i, base64: chunk });
    await native.finishCachedArtifactWrite({ transferId: begun.transferId });
  }
}
async function replies() {
  var name = "Été " + "x".repeat(1048576);
  for (var n = 0;; n++) {
    await rawCall(name);
    if (n === 4) report({ kind: "busy" });
  }
}
var mode = new URLSearchParams(location.search).get("mode");
if (mode === "traffic") { uploads(); replies(); } else report({ kind: "busy" });
"""


def close_once(mode):
    with harness.TestServer({"/vst": harness.page(PAGE_SCRIPT)}) as server:
        app = harness.Standalone(url=server.url("/vst?mode=" + mode))
        with app.start():
            server.wait_for_report(lambda r: r.get("kind") == "busy", timeout=60)
            time.sleep(1.0)
            started = time.monotonic()
            app.process.send_signal(signal.SIGTERM)
            app.process.wait(60)
            seconds = time.monotonic() - started
            killed = any("did not end" in line for line in app.log_lines())
            app.stop()
            return seconds, killed, app.leftovers


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    results = {"idle": [], "traffic": []}
    for run in range(runs):
        for mode in ("idle", "traffic"):
            seconds, killed, leftovers = close_once(mode)
            results[mode].append(seconds)
            print("run %d %-7s %.3f s%s%s" % (run + 1, mode, seconds, "  (killed)" if killed else "",
                                              "  leftovers %r" % leftovers if leftovers else ""), flush=True)
    for mode, values in results.items():
        print("%-7s median %.3f s, max %.3f s over %d runs" % (mode, statistics.median(values), max(values), len(values)))


if __name__ == "__main__":
    main()
