#!/usr/bin/env python3
"""Streams a file through the real page and bridge (standalone program, WebKitGTK) in chunks of
the given size and prints the time the page measured from begin to finish. A second page then
splits that time: the page's own Base64 encoding (the test page's String.fromCharCode + btoa, and
the engine's Uint8Array toBase64 where it has one) against the bridge calls alone, with every
chunk's Base64 text ready, begin to finish; where the engine has toBase64, a last run writes the
whole path with it, each chunk encoded right before its call."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

SPLIT_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
function report(kind, data) { return fetch("/report", { method: "POST", body: JSON.stringify({ kind, data }) }); }
function toBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 8192)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(binary);
}
async function run() {
  const chunk = Number(new URLSearchParams(location.search).get("chunk"));
  const source = new Uint8Array(await (await fetch("/artifact.bin")).arrayBuffer());
  const slices = [];
  for (let offset = 0; offset < source.length; offset += chunk) slices.push(source.subarray(offset, offset + chunk));
  let t0 = performance.now();
  const chunks = slices.map(toBase64);
  const encodeMs = performance.now() - t0;
  let nativeEncodeMs = -1;
  if (typeof source.toBase64 === "function") {
    t0 = performance.now();
    const again = slices.map((s) => s.toBase64());
    nativeEncodeMs = performance.now() - t0;
    if (again.join("") !== chunks.join("")) throw new Error("the two encoders differ");
  }
  const native = window.__SV_NATIVE__;
  t0 = performance.now();
  const begun = await native.beginCachedArtifactWrite({ mimeType: "audio/wav", filename: "Été – Take №1 音楽 🎵.wav", size: source.length });
  for (let index = 0; index < chunks.length; index++) {
    const reply = await native.appendCachedArtifactChunk({ transferId: begun.transferId, chunkIndex: index, base64: chunks[index] });
    if (!reply.ok) throw new Error(JSON.stringify(reply));
  }
  const finished = await native.finishCachedArtifactWrite({ transferId: begun.transferId });
  const bridgeMs = performance.now() - t0;
  // The whole page path again as a page on this engine would write it: each chunk encoded by
  // the engine's own toBase64 right before its call.
  let engineMs = -1, engineFinished = null;
  if (typeof source.toBase64 === "function") {
    t0 = performance.now();
    const again = await native.beginCachedArtifactWrite({ mimeType: "audio/wav", filename: "Été – Take №2 音楽 🎵.wav", size: source.length });
    for (let index = 0; index < slices.length; index++) {
      const reply = await native.appendCachedArtifactChunk({ transferId: again.transferId, chunkIndex: index, base64: slices[index].toBase64() });
      if (!reply.ok) throw new Error(JSON.stringify(reply));
    }
    engineFinished = await native.finishCachedArtifactWrite({ transferId: again.transferId });
    engineMs = performance.now() - t0;
  }
  await report("split", { encodeMs, nativeEncodeMs, bridgeMs, finished, engineMs, engineFinished });
}
window.addEventListener("load", () => run().catch((error) => report("split", { error: String(error) })));
</script></body></html>"""

source, chunk = sys.argv[1], int(sys.argv[2])
with open(source, "rb") as f:
    artifact = f.read()
with open(os.path.join(os.path.dirname(harness.__file__), "dragout_page.html"), "rb") as f:
    page = f.read()
mib = len(artifact) / 1048576
mb = len(artifact) / 1e6


def report_run(label, finished, ms):
    with open(finished["path"], "rb") as f:
        if not finished.get("ok") or f.read() != artifact:
            sys.exit("%s: cached bytes differ from the source" % label)
    seconds = ms / 1000
    print("%s: %.2f s (%.1f MiB/s, %.1f MB/s)" % (label, seconds, mib / seconds, mb / seconds))


routes = {"/vst": page, "/split": SPLIT_PAGE.encode(),
          "/artifact.bin": lambda handler: (200, "application/octet-stream", artifact)}
with harness.TestServer(routes) as server:
    with harness.Standalone(url=server.url("/vst?chunk=%d" % chunk)) as app:
        upload = server.wait_for_report(lambda r: r.get("kind") == "upload", timeout=600)["data"]
        finished = upload["finished"]
        if not finished.get("ok") or finished.get("size") != len(artifact):
            sys.exit("page upload failed: %r" % finished)
        with open(finished["path"], "rb") as f:
            if f.read() != artifact:
                sys.exit("cached bytes differ from the source")
        print("page path (fetched bytes -> btoa -> bridge -> file): %.2f s (%.1f MiB/s, %.1f MB/s)"
              % (upload["seconds"], mib / upload["seconds"], mb / upload["seconds"]))
        app.stop()

    with harness.Standalone(url=server.url("/split?chunk=%d" % chunk)) as app:
        split = server.wait_for_report(lambda r: r.get("kind") == "split", timeout=600)["data"]
        if "error" in split:
            sys.exit("split page failed: %s" % split["error"])
        print("the page's own Base64 encoding of the same chunks: fromCharCode+btoa %.2f s, the engine's toBase64 %s"
              % (split["encodeMs"] / 1000,
                 "%.2f s" % (split["nativeEncodeMs"] / 1000) if split["nativeEncodeMs"] >= 0 else "absent"))
        report_run("bridge alone (Base64 ready, begin to finish through window.__SV_NATIVE__)",
                   split["finished"], split["bridgeMs"])
        if split["engineMs"] >= 0:
            report_run("page path with the engine's toBase64 per chunk (begin to finish)",
                       split["engineFinished"], split["engineMs"])
        app.stop()
