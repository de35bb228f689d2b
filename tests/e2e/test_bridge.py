"""The page bridge in the real standalone program: a page served on 127.0.0.1 at /vst calls
window.__SV_NATIVE__ and posts what it got back; the log file shows the bridge calls."""

import json
import os
import re
import shutil
import stat
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

CALLS_PAGE = harness.page(r"""
var n = window.__SV_NATIVE__;
if (!n) {
  report({ error: "window.__SV_NATIVE__ is missing" });
} else {
  var fields = [n.version, n.bridgeVersion, n.pluginVersion, n.releaseTag, n.hostKind, n.platform];
  Promise.all([
    n.getBridgeHealth(),
    n.pollLogin("device-1"),
    n.getAuthState(),
    n.readDroppedFileChunk({ fileId: "inconnu-été-音楽-🎵" }),
    n.openExternalUrl({ url: "mailto:zoë@example.com?subject=Été 🎵" }),
    n.logEvent({ message: "café – Take №1 音楽 🎵", secret: "not-logged-été" }),
    // svBridgeCall with no arguments at all, past the page object.
    new Promise(function (resolve) {
      window.__JUCE__.backend.addEventListener("__juce__complete", function (message) {
        if (message.promiseId === 424242) resolve(message.result);
      });
      window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "svBridgeCall", params: [], resultId: 424242 });
    })
  ]).then(function (replies) {
    report({
      fields: fields,
      replies: replies.map(function (reply) { return JSON.stringify(reply); })
    });
  }, function (error) {
    report({ error: String(error) });
  });
}
""")


class BridgeEndToEnd(unittest.TestCase):
    def test_page_calls_reach_the_session_and_replies_keep_their_order(self):
        with harness.TestServer({"/vst": CALLS_PAGE}) as server:
            with harness.Standalone(url=server.url("/vst")) as app:
                result = server.wait_for_report(timeout=60)
                self.assertNotIn("error", result)

                self.assertEqual(result["fields"][:5], ["0.1.0", "0.1.0", "1.1.12", "vst-v1.1.12", "standalone"])
                self.assertEqual(result["fields"][5], "linux")

                health, unsupported, auth, chunk, rejected, logged, bare = result["replies"]
                health_keys = list(json.loads(health).keys())
                self.assertEqual(health_keys, ["ok", "message", "capabilities", "version", "bridgeVersion",
                                               "pluginVersion", "releaseTag", "hostKind", "platform",
                                               "architecture", "vstUrl", "manifestUrl"])
                parsed = json.loads(health)
                self.assertEqual(list(parsed["capabilities"].keys()), [
                    "localFileImport", "nativeDroppedFiles", "urlImport", "dragOutArtifacts", "revealArtifacts",
                    "exportArtifactsToFolder", "renderAndUploadCurrentStemsMix", "browserFileApis",
                    "browserDownloadAnchors", "supabaseRealtime", "externalBrowserAuth"])
                self.assertEqual((parsed["hostKind"], parsed["platform"], parsed["architecture"]),
                                 ("standalone", "linux", "x64"))
                # The built-in address, not SORVANE_VST_URL.
                self.assertNotIn("127.0.0.1", parsed["vstUrl"])
                self.assertEqual(parsed["manifestUrl"], parsed["vstUrl"] + "/manifest.json")

                self.assertEqual(unsupported, '{"status":"unsupported","method":"pollLogin","message":'
                                              '"pollLogin is not implemented in this native skeleton yet."}')
                self.assertEqual(auth, '{"loggedIn":false}')
                # Unknown file id: whichever reply, it carries a message for the page.
                self.assertTrue(json.loads(chunk)["message"])
                self.assertEqual(rejected, '{"ok":false,"status":"error","method":"openExternalUrl",'
                                           '"message":"Only http and https URLs can be opened externally."}')
                self.assertEqual(logged, '{"ok":true}')
                self.assertEqual(bare, '{"status":"unsupported","method":"",'
                                       '"message":" is not implemented in this native skeleton yet."}')

                app.wait_for_log(r"Bridge call logEvent$")
                lines = [line for line in app.log_lines() if line.startswith("[SorvaneVST] Bridge ")]
                for expected in [
                    "[SorvaneVST] Bridge call getBridgeHealth",
                    "[SorvaneVST] Bridge call pollLogin",
                    "[SorvaneVST] Bridge call getAuthState",
                    "[SorvaneVST] Bridge call readDroppedFileChunk {fileId=inconnu-été-音楽-🎵, offset=-1, size=-1}",
                    "[SorvaneVST] Bridge call openExternalUrl {url=mailto:zoë@example.com}",
                    "[SorvaneVST] Bridge openExternalUrl rejected {url=mailto:zoë@example.com}",
                    "[SorvaneVST] Bridge call logEvent",
                    "[SorvaneVST] Bridge call ",
                ]:
                    self.assertIn(expected, lines)
                self.assertNotIn("not-logged", app.log_text())
                self.assertNotIn("café", app.log_text())

                app.stop()
                self.assertEqual(app.leftovers, [], "page processes outlived the program")


    def test_open_external_url_starts_the_opener_on_path_without_a_shell(self):
        folder = tempfile.mkdtemp(prefix="sorvane-opener-")
        self.addCleanup(shutil.rmtree, folder, True)
        marker = os.path.join(folder, "injected")
        opener = os.path.join(folder, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s' \"$1\" > '%s/received'\n" % folder)
        os.chmod(opener, stat.S_IRWXU)
        # More than ASCII, a parameter without a value, an escaped NUL and a broken escape: the
        # opener gets the text as the page sent it.
        address = ("https://a.example/Été – №1 音楽 🎵/$(/usr/bin/touch %s)`/usr/bin/touch %s`\";|/usr/bin/touch %s"
                   "?flag&x=%%00&y=%%zz#🎵" % (marker, marker, marker))

        body = harness.page("window.__SV_NATIVE__.openExternalUrl({ url: %s }).then(function (reply) {"
                            "  report({ reply: JSON.stringify(reply) }); });" % json.dumps("  " + address))
        with harness.TestServer({"/vst": body}) as server:
            env = {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}
            with harness.Standalone(url=server.url("/vst"), env=env) as app:
                reply = server.wait_for_report(timeout=60)["reply"]
                self.assertEqual(reply, json.dumps({"ok": True, "status": "opened", "url": address},
                                                   separators=(",", ":"), ensure_ascii=False))
                received = os.path.join(folder, "received")
                deadline = time.monotonic() + 10
                while not os.path.exists(received) and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.3)
                with open(received, "rb") as f:
                    self.assertEqual(f.read(), address.encode("utf-8"))
                self.assertFalse(os.path.exists(marker), "a shell ran part of the address")
                app.wait_for_log(r"Bridge openExternalUrl result \{url=https://a\.example/.*, ok=true, launcher=URL\}$")
                app.stop()
                self.assertEqual(app.leftovers, [])


SIGNIN_PAGE = harness.page(r"""
var n = window.__SV_NATIVE__;
n.beginExternalAuthCallback().then(function (begin) {
  report({ step: "begin", reply: JSON.stringify(begin) });
  var poll = function () {
    n.pollExternalAuthCallback({ requestId: begin.requestId }).then(function (reply) {
      if (reply.status === "pending") {
        setTimeout(poll, 100);
        return;
      }
      report({ step: "poll", reply: JSON.stringify(reply) });
    });
  };
  poll();
});
""")


class BrowserSignInEndToEnd(unittest.TestCase):
    def test_the_test_plays_the_browser_and_the_page_polls_received(self):
        with harness.TestServer({"/vst": SIGNIN_PAGE}) as server:
            with harness.Standalone(url=server.url("/vst")) as app:
                begin_text = server.wait_for_report(lambda r: r.get("step") == "begin", timeout=60)["reply"]
                begin = json.loads(begin_text)
                self.assertEqual(list(begin.keys()),
                                 ["ok", "status", "requestId", "redirectUri", "state", "expiresAt"])
                self.assertEqual((begin["ok"], begin["status"]), (True, "listening"))
                m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/sorvane-vst/auth/callback\?state=([0-9a-f]{32})"
                                 r"&request_id=([0-9a-f]{32})", begin["redirectUri"])
                self.assertIsNotNone(m, begin["redirectUri"])
                self.assertTrue(49152 <= int(m.group(1)) <= 65535)
                self.assertEqual(m.group(2, 3), (begin["state"], begin["requestId"]))

                # The browser's redirect: the address the page was given, plus what the service adds.
                extra = "&code=secret-code&next=%2Fstudio%2F%C3%89t%C3%A9%20%E2%84%961%20%E9%9F%B3%E6%A5%BD%20%F0%9F%8E%B5"
                query = "state=%s&request_id=%s" % (begin["state"], begin["requestId"]) + extra
                with urllib.request.urlopen(begin["redirectUri"] + extra, timeout=10) as response:
                    self.assertEqual(response.status, 200)
                    response.read()

                poll = json.loads(server.wait_for_report(lambda r: r.get("step") == "poll", timeout=30)["reply"])
                self.assertEqual(list(poll.keys()), ["ok", "status", "requestId", "expiresAt", "callbackUrl"])
                self.assertEqual((poll["ok"], poll["status"], poll["requestId"]),
                                 (True, "received", begin["requestId"]))
                self.assertTrue(poll["callbackUrl"].endswith("/sorvane-vst/auth/callback?" + query),
                                poll["callbackUrl"])

                app.wait_for_log(r"Bridge call pollExternalAuthCallback \{requestId=" + begin["requestId"] + r"\}$")
                self.assertIn("[SorvaneVST] Bridge call beginExternalAuthCallback", app.log_lines())
                self.assertNotIn("secret-code", app.log_text())

                app.stop()
                self.assertEqual(app.leftovers, [], "page processes outlived the program")


if __name__ == "__main__":
    unittest.main()
