"""Megabytes moving between the program and its page for a long time, as the product lives:
the web-view process's memory stays flat, a page with many calls in flight in both directions
gets every reply in order, a web-view process that stops answering never freezes the program's
message thread, and closing under traffic or with a stopped web-view process ends at once and
leaves nothing running.

Big replies come from raw bridge calls whose method name is a megabyte: the unsupported reply
holds the name twice. Drag-out chunks of a megabyte of Base64 carry the other direction.
"""

import hashlib
import json
import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

NAME = "Été – Take №1 音楽 🎵"
MIB = 1024 * 1024
KILL_LINE = r"^WebBrowserComponent: the web view process did not end"

PAGE_SCRIPT = r"""
var NAME = %s;
var backend = window.__JUCE__.backend, native = window.__SV_NATIVE__;
var waiting = {}, nextId = 1000000, unexpected = 0;
backend.addEventListener("__juce__complete", function (m) {
  var resolve = waiting[m.promiseId];
  if (resolve) { delete waiting[m.promiseId]; resolve(m.result); }
  else if (m.promiseId >= 1000000) unexpected++;  // a reply twice, or one never asked for
});
// A call past the page object: its unsupported reply holds the (huge) method name twice.
function rawCall(method) {
  return new Promise(function (resolve) {
    var id = nextId++;
    waiting[id] = resolve;
    backend.emitEvent("__juce__invoke", { name: "svBridgeCall", params: [method, {}], resultId: id });
  });
}
var FILLER = "x".repeat(1048576);
function bigName(index) { return NAME + " " + index + " " + FILLER; }
function replyHolds(reply, name) {
  return !!reply && reply.status === "unsupported" && reply.method === name
      && reply.message === name + " is not implemented in this native skeleton yet.";
}
function waitForGo(step) { return fetch("/go?step=" + step).then(function (r) { return r.text(); }); }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

function chunkBytes(size) {
  var bytes = new Uint8Array(size);
  for (var i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  return bytes;
}
async function sha256Hex(parts) {
  var all = new Uint8Array(parts.reduce(function (n, p) { return n + p.length; }, 0)), at = 0;
  parts.forEach(function (p) { all.set(p, at); at += p.length; });
  var digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all));
  return Array.prototype.map.call(digest, function (b) { return ("0" + b.toString(16)).slice(-2); }).join("");
}
function toBase64(bytes) {
  var binary = "";
  for (var i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(binary);
}

// Rounds of four chunk appends and four big-reply calls sent at once, a round every 5 ms, as
// Promise.all over chunks would send them; then every reply is checked and the order in which
// each kind came back.
async function pipelined(rounds, label, onSending) {
  var begun = await native.beginCachedArtifactWrite({ mimeType: "audio/wav", filename: NAME + " " + label + ".wav" });
  if (!begun.ok) throw new Error("begin: " + JSON.stringify(begun));
  var sent = [], texts = [], names = [];
  for (var i = 0; i < 4 * Math.min(rounds, 8); i++) {
    sent.push(chunkBytes(786432));
    texts.push(toBase64(sent[i]));
    names.push(bigName(i));
  }
  var calls = [], order = { chunk: [], raw: [] }, chunkIndex = 0, rawIndex = 0;
  function append(index) {
    return native.appendCachedArtifactChunk({ transferId: begun.transferId, chunkIndex: index, base64: texts[index %% texts.length] })
      .then(function (reply) { order.chunk.push(index); return { kind: "chunk", index: index, reply: reply }; });
  }
  function raw(index) {
    var name = names[index %% names.length];
    return rawCall(name).then(function (reply) {
      order.raw.push(index);
      return { kind: "raw", index: index, ok: replyHolds(reply, name) };
    });
  }
  for (var round = 0; round < rounds; round++) {
    for (var k = 0; k < 4; k++) {
      calls.push(append(chunkIndex++));
      calls.push(raw(rawIndex++));
    }
    if (round === 1 && onSending) onSending();
    await sleep(5);
  }
  var results = await Promise.all(calls);
  var bad = results.filter(function (r) {
    return r.kind === "raw" ? !r.ok : !(r.reply && r.reply.ok === true && r.reply.writtenBytes === (r.index + 1) * 786432);
  }).map(function (r) { return r.kind + " " + r.index + " " + JSON.stringify(r.reply || r.ok).slice(0, 200); });
  var finished = await native.finishCachedArtifactWrite({ transferId: begun.transferId });
  var whole = [];
  for (var c = 0; c < chunkIndex; c++) whole.push(sent[c %% sent.length]);
  return { chunks: chunkIndex, raws: rawIndex, bad: bad, order: order, finished: finished, sha256: await sha256Hex(whole),
           unexpected: unexpected };
}

async function run() {
  var mode = new URLSearchParams(location.search).get("mode");
  if (mode === "memory") {
    for (var i = 0; i < 16; i++) if (!replyHolds(await rawCall(bigName(i)), bigName(i))) throw new Error("warm-up reply " + i);
    await report({ kind: "warm" });
    await waitForGo("measured");
    for (var j = 0; j < 64; j++) if (!replyHolds(await rawCall(bigName(j)), bigName(j))) throw new Error("reply " + j);
    await report({ kind: "done" });
  } else if (mode === "pipelined") {
    await report({ kind: "result", data: await pipelined(8, "pipelined") });
    await pipelined(1000, "closing", function () { report({ kind: "again" }); });
  } else if (mode === "stopped") {
    var result = await pipelined(12, "stopped", function () { report({ kind: "started" }); });
    await report({ kind: "result", data: result });
    // Traffic again, then the test stops the web-view process and closes the program.
    await pipelined(1000, "closing", function () { report({ kind: "again" }); });
  }
}
run().catch(function (error) { report({ kind: "error", message: String(error && error.stack || error) }); });
""" % json.dumps(NAME)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_state(pid):
    """(state letter, wait channel, voluntary context switches) of a process's main thread."""
    base = "/proc/%d/task/%d/" % (pid, pid)
    with open(base + "stat") as f:
        state = f.read().rsplit(")", 1)[1].split()[0]
    with open(base + "wchan") as f:
        wchan = f.read().strip()
    with open(base + "status") as f:
        switches = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches:"))
    return state, wchan, switches


class Gate:
    """A /go route that answers once the test opens it."""

    def __init__(self):
        self.event = threading.Event()

    def __call__(self, handler):
        self.event.wait(120)
        return 200, "text/plain", "go"


class SustainedTraffic(unittest.TestCase):
    def start(self, mode, routes=None):
        all_routes = {"/vst": harness.page(PAGE_SCRIPT)}
        all_routes.update(routes or {})
        server = self.enterContext(harness.TestServer(all_routes))
        app = self.enterContext(harness.Standalone(url=server.url("/vst?mode=" + mode)))
        return server, app

    def web_view_process(self, app):
        children = harness._children_of(app.process.pid)
        self.assertEqual(len(children), 1, "expected the one web-view process: %r" % children)
        return children[0]

    def report(self, server, kinds, timeout=180):
        got = server.wait_for_report(lambda r: r.get("kind") in kinds + ("error",), timeout=timeout)
        self.assertNotEqual(got.get("kind"), "error", got)
        return got

    def check_pipelined(self, app, data, label):
        self.assertEqual(data["bad"], [], "replies that were wrong or lost")
        self.assertEqual(data["unexpected"], 0, "replies that came twice")
        self.assertEqual(data["order"]["chunk"], list(range(data["chunks"])), "chunk replies out of order")
        self.assertEqual(data["order"]["raw"], list(range(data["raws"])), "big replies out of order")
        finished = data["finished"]
        self.assertIs(finished["ok"], True, finished)
        self.assertEqual(finished["size"], data["chunks"] * 786432)
        with open(finished["path"], "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), data["sha256"], "the cached file differs")
        self.assertTrue(finished["path"].endswith(NAME + " " + label + ".wav"), finished["path"])

    def close_and_check(self, app, seconds):
        """SIGTERM, handled like the close button: the program must end by itself (the harness kills
        it after `seconds`) and leave none of its processes behind."""
        code = app.stop(seconds)
        self.assertTrue(app.descendants, "no page processes, so the check would prove nothing")
        self.assertEqual(code, 0, "the program did not quit by itself")
        self.assertEqual(app.leftovers, [], "processes outlived the program")

    def test_web_view_process_memory_stays_flat_under_big_replies(self):
        gate = Gate()
        server, app = self.start("memory", {"/go": gate})
        self.report(server, ("warm",))
        web_view = self.web_view_process(app)
        time.sleep(1.0)
        processes = [app.process.pid] + harness._descendants_of(app.process.pid)
        before = {pid: rss_kib(pid) for pid in processes}
        gate.event.set()
        self.report(server, ("done",))  # 64 more replies of 2 MiB each: 128 MiB
        time.sleep(1.0)
        growth_mb = {pid: (rss_kib(pid) - before[pid]) / 1024.0 for pid in processes}
        print("RSS growth (MB) over 128 MiB of replies:", {p: round(g, 1) for p, g in growth_mb.items()})
        self.assertLess(growth_mb[web_view], 40.0, "the web-view process kept what it passed on")
        self.assertLess(growth_mb[app.process.pid], 40.0, "the program kept what it sent")
        self.close_and_check(app, 15)

    def test_pipelined_page_gets_every_reply_in_order_and_closes_under_traffic(self):
        server, app = self.start("pipelined")
        data = self.report(server, ("result",))["data"]
        self.check_pipelined(app, data, "pipelined")

        # Closed while the same traffic moves again: the web-view process ends by itself.
        self.report(server, ("again",))
        self.close_and_check(app, 15)
        self.assertEqual([l for l in app.log_lines() if "did not end" in l], [],
                         "the close needed the kill fallback")

    def test_stopped_web_view_process_never_freezes_the_message_thread(self):
        server, app = self.start("stopped")
        self.report(server, ("started",))  # calls in flight both ways
        web_view = self.web_view_process(app)

        os.kill(web_view, signal.SIGSTOP)
        try:
            samples, blocked = [], []
            end = time.monotonic() + 5.0
            while time.monotonic() < end:
                state, wchan, switches = thread_state(app.process.pid)
                samples.append(switches)
                if "pipe" in wchan:
                    blocked.append(wchan)
                time.sleep(0.01)
        finally:
            os.kill(web_view, signal.SIGCONT)
        print("message thread: %d wake-ups in 5 s, pipe waits %r" % (samples[-1] - samples[0], blocked[:3]))
        self.assertEqual(len(blocked), 0, "the message thread waited on the web-view process's pipe: %r" % blocked[:3])
        self.assertGreater(samples[-1] - samples[0], 50, "the message thread stopped waking up (timers)")

        data = self.report(server, ("result",))["data"]
        self.check_pipelined(app, data, "stopped")

        # Closing while the web-view process is stopped mid-traffic: it cannot read "quit".
        self.report(server, ("again",))
        os.kill(web_view, signal.SIGSTOP)
        self.close_and_check(app, 10)
        self.assertTrue([l for l in app.log_lines() if "did not end" in l],
                        "the stopped web-view process ended without the kill, so the check proved nothing")


if __name__ == "__main__":
    unittest.main()
