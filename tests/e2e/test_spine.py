"""The standalone program against pages served on 127.0.0.1: hosted load, offline fallbacks,
its log file and a clean end on SIGTERM."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

BANNER = "Sorvane VST standalone verification log"
DEFAULT_REASON = ("No WebView load callback after 10 seconds. The hosted Sorvane app may be "
                  "unreachable or the WebView may have failed before reporting a network error.")


class SpineEndToEnd(unittest.TestCase):
    def assert_clean_stop(self, app):
        app.stop()
        self.assertEqual(app.leftovers, [], "page processes outlived the program")

    def test_hosted_page_loads_with_start_parameter_and_user_agent(self):
        with harness.TestServer({"/vst": harness.page("")}) as server:
            app = harness.Standalone(url=server.url("/vst"))
            os.makedirs(os.path.dirname(app.log_path))
            with open(app.log_path, "w") as f:
                f.write("OLD LOG CONTENT\n")
            with app.start():
                quoted = re.escape(server.url("/vst"))
                start, m = app.wait_for_log(r"\[SorvaneVST\] WebView goToHostedUrl: " + quoted
                                            + r"\?__sv_vst_start=(\d+)$")
                self.assertEqual(len(m.group(1)), 13)
                self.assertLess(abs(int(m.group(1)) - time.time() * 1000), 120000)
                app.wait_for_log(r"\[SorvaneVST\] WebView hostedPageFinished: " + quoted, after=start)

                lines = app.log_lines()
                text = "\n".join(lines)
                self.assertNotIn("OLD LOG CONTENT", text)
                banner_at = next(i for i, line in enumerate(lines) if BANNER in line)
                start_line = next(line for line in lines if "Standalone starting" in line)
                self.assertLess(banner_at, lines.index(start_line))
                self.assertRegex(start_line,
                                 r"^\[SorvaneVST\] Standalone starting \{name=Sorvane, version=1\.1\.12, "
                                 r"url=https://[^/]+/vst, log=" + re.escape(app.log_path) + r"\}$")
                self.assertNotIn("127.0.0.1", start_line)  # the built-in address, not SORVANE_VST_URL
                first_navigation = next(i for i, line in enumerate(lines) if "goToHostedUrl" in line)
                self.assertEqual(sum("Native drop catcher hidden; restoring WebView" in line
                                     for line in lines[:first_navigation]), 2)

                agents = {r["headers"].get("user-agent") for r in server.requests
                          if r["path"].startswith("/vst")}
                self.assertEqual(agents, {"SorvaneVST/0.1.0"})

                wid = app.window_id()
                geometry = subprocess.run(["xdotool", "getwindowgeometry", wid],
                                          capture_output=True, text=True).stdout
                self.assertIn("840x600", geometry)

                # The page's own X window comes back with the web view once the page is ready
                # (it was parked left of the editor behind the loading overlay): every
                # editor-sized window inside the program's window sits at its top left.
                deadline = time.monotonic() + 10
                while True:
                    listing = subprocess.run(["xwininfo", "-tree", "-id", wid], capture_output=True, text=True)
                    tree = listing.stdout + listing.stderr
                    offsets = {m.group(1, 2) for m in re.finditer(r"840x600\+(-?\d+)\+(-?\d+)\s+\+", tree)}
                    if offsets == {("0", "0")} or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                self.assertEqual(offsets, {("0", "0")}, "page window not where the editor is (window %s):\n%s\nlog:\n%s"
                                 % (wid, tree, "\n".join(app.log_lines()[-15:])))
                self.assert_clean_stop(app)

    def test_closed_port_shows_offline_page_with_the_network_error(self):
        url = "http://127.0.0.1:%d/vst" % harness.free_port()
        with harness.Standalone(url=url) as app:
            start, _ = app.wait_for_log(r"WebView goToHostedUrl: ")
            index, error = app.wait_for_log(r"WebView pageLoadHadNetworkError: (.+)$", after=start)
            reason = error.group(1)
            loading, m = app.wait_for_log(r"WebView offlineFallbackLoading: (.+)$", after=index, timeout=15)
            self.assertEqual(m.group(1), reason)
            app.wait_for_log(r"WebView offlineFallbackFinished: data:text/html;charset=UTF-8;base64,",
                             after=loading)
            # WebKitGTK's own "finished" after the failure must not count as a hosted page.
            self.assertNotIn("hostedPageFinished", app.log_text())
            shot = os.environ.get("SORVANE_E2E_SCREENSHOT")
            if shot:
                time.sleep(1.0)
                app.screenshot(shot)
            self.assert_clean_stop(app)

    def test_silent_server_shows_offline_page_after_ten_seconds(self):
        with harness.SilentServer() as silent:
            with harness.Standalone(url=silent.url("/vst")) as app:
                app.wait_for_log(r"WebView goToHostedUrl: ")
                began = time.monotonic()
                index, m = app.wait_for_log(r"WebView offlineFallbackLoading: (.+)$", timeout=25)
                waited = time.monotonic() - began
                self.assertEqual(m.group(1), DEFAULT_REASON)
                self.assertGreater(waited, 9.0)
                app.wait_for_log(r"WebView offlineFallbackFinished: ", after=index)
                time.sleep(1.5)
                lines = app.log_lines()
                # The hosted load that the offline page cancels is no network error and no second
                # offline finish: one offline page, one finish.
                self.assertNotIn("pageLoadHadNetworkError", "\n".join(lines))
                self.assertEqual(sum("WebView offlineFallbackFinished: " in line for line in lines), 1)
                self.assertIn("[SorvaneVST] WebView hostedPageFinished: " + silent.url("/vst"),
                              "\n".join(lines[index:]))
                self.assert_clean_stop(app)

    def test_without_log_file_the_window_still_opens(self):
        with harness.TestServer({"/vst": harness.page("")}) as server:
            app = harness.Standalone(url=server.url("/vst"), env={"SORVANE_VST_LOG_FILE": ""})
            with app.start():
                app.window_id()
                deadline = time.monotonic() + 20
                while not server.requests and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(server.requests, "the page was never requested")
                self.assertFalse(os.path.exists(app.log_path))
                self.assert_clean_stop(app)


if __name__ == "__main__":
    unittest.main()
