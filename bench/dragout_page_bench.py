#!/usr/bin/env python3
"""Streams a file through the real page and bridge (standalone program, WebKitGTK) in chunks of
the given size and prints the time the page measured from begin to finish."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

source, chunk = sys.argv[1], int(sys.argv[2])
with open(source, "rb") as f:
    artifact = f.read()
with open(os.path.join(os.path.dirname(harness.__file__), "dragout_page.html"), "rb") as f:
    page = f.read()

routes = {"/vst": page, "/artifact.bin": lambda handler: (200, "application/octet-stream", artifact)}
with harness.TestServer(routes) as server, harness.Standalone(url=server.url("/vst?chunk=%d" % chunk)) as app:
    upload = server.wait_for_report(lambda r: r.get("kind") == "upload", timeout=600)["data"]
    finished = upload["finished"]
    if not finished.get("ok") or finished.get("size") != len(artifact):
        sys.exit("page upload failed: %r" % finished)
    with open(finished["path"], "rb") as f:
        if f.read() != artifact:
            sys.exit("cached bytes differ from the source")
    mib = len(artifact) / 1048576
    print("page path (fetched bytes -> btoa -> bridge -> file): %.2f s (%.1f MiB/s)"
          % (upload["seconds"], mib / upload["seconds"]))
    app.stop()
