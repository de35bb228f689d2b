"""The Linux web view with the real engine: texts of every script through the bridge, a host
name that resolves nowhere, a page that moves on while loading, and the WebKitGTK libraries as an
end user's machine has them (run-time names only, or none at all)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

LIB_DIR = "/usr/lib/x86_64-linux-gnu"
NUL_MESSAGE = "The call's text holds U+0000 (NUL), which the native bridge cannot read."
FILE_NAME = "Été – Take №1 音楽 🎵.wav"

CALLS_PAGE = harness.page(r"""
var n = window.__SV_NATIVE__;
// A page that skips __SV_NATIVE__ and hands U+0000 straight to the framework's messaging.
window.__JUCE__.backend.emitEvent("__juce__invoke",
  { name: "svBridgeCall", params: ["logEvent", { message: "raw \u0000 Été" }], resultId: 987654 });
Promise.all([
  n.beginCachedArtifactWrite({ filename: %s, size: 4 }),
  n.logEvent({ message: "日本語のログ 😀 \u2028 — Привет" }),
  n.logEvent({ message: "a\u0000b" }),
  n.beginCachedArtifactWrite({ filename: "a\u0000b.wav", size: 4 }),
  n.getBridgeHealth()
]).then(function (replies) {
  report({ replies: replies.map(function (r) { return JSON.stringify(r); }) });
}, function (error) { report({ error: String(error) }); });
""" % json.dumps(FILE_NAME))


def overlay_prefix(hidden_names):
    """unshare(1) into a private mount namespace where the library folder hides the given names
    (overlay whiteouts), then exec the program."""
    folder = tempfile.mkdtemp(prefix="sorvane-libs-")
    os.makedirs(os.path.join(folder, "upper"))
    os.makedirs(os.path.join(folder, "work"))
    for name in hidden_names:
        os.mknod(os.path.join(folder, "upper", name), 0o600 | 0o020000, os.makedev(0, 0))
    script = ("mount --make-rprivate / && mount -t overlay overlay -o lowerdir=%s,upperdir=%s/upper,"
              "workdir=%s/work %s && exec \"$@\"" % (LIB_DIR, folder, folder, LIB_DIR))
    return folder, ["unshare", "-m", "sh", "-c", script, "sh"]


def webkit_names(versioned):
    names = [n for n in os.listdir(LIB_DIR)
             if n.startswith(("libwebkit2gtk-4.", "libjavascriptcoregtk-4.", "libsoup-3.0.so", "libsoup-2.4.so",
                              "libgtk-3.so", "libglib-2.0.so"))]
    return [n for n in names if versioned or n.endswith(".so")]


class BridgeTextEndToEnd(unittest.TestCase):
    def test_calls_in_every_script_and_with_nul_each_get_one_reply(self):
        with harness.TestServer({"/vst": CALLS_PAGE}) as server:
            with harness.Standalone(url=server.url("/vst")) as app:
                result = server.wait_for_report(timeout=60)
                self.assertNotIn("error", result)
                begin, logged, nul_log, nul_name, health = [json.loads(r) for r in result["replies"]]
                self.assertTrue(begin["ok"], begin)
                self.assertEqual(begin["fileName"], FILE_NAME)
                self.assertEqual(logged, {"ok": True})
                self.assertEqual(nul_log, {"ok": False, "status": "error", "method": "logEvent", "message": NUL_MESSAGE})
                self.assertEqual(nul_name, {"ok": False, "status": "error", "method": "beginCachedArtifactWrite",
                                            "message": NUL_MESSAGE})
                self.assertEqual(health["platform"], "linux")
                app.wait_for_log(r"Bridge call beginCachedArtifactWrite")
                # The message the framework cannot read is logged, not dropped without a word.
                app.wait_for_log(r"WebBrowserComponent: dropped a page message that does not parse: ")
                self.assertIn(FILE_NAME.replace(".wav", ""), app.log_text())
                app.stop()
                self.assertEqual(app.leftovers, [])


class OfflineEndToEnd(unittest.TestCase):
    def test_unresolvable_name_ends_in_the_offline_page_with_the_resolver_text(self):
        address = "http://sorvane-offline.invalid/vst"
        with harness.Standalone(url=address) as app:
            error_at, error = app.wait_for_log(r"WebView pageLoadHadNetworkError: (.*)$", timeout=30)
            self.assertIn("“sorvane-offline.invalid”", error.group(1))
            loading_at, loading = app.wait_for_log(r"WebView offlineFallbackLoading: (.*)$", timeout=10)
            self.assertEqual(loading.group(1), error.group(1))
            app.wait_for_log(r"WebView offlineFallbackFinished: data:text/html", timeout=10)
            time.sleep(2)
            lines = app.log_lines()
            self.assertEqual(sum("offlineFallbackFinished" in line for line in lines), 1)
            self.assertEqual(sum("pageLoadHadNetworkError" in line for line in lines), 1)
            self.assertFalse([line for line in lines if "hostedPageFinished" in line])
            app.stop()

    def test_retry_with_the_network_still_down_shows_the_offline_page_once_more(self):
        # WebKit follows the failed load with a finish under the address that stays shown (the
        # offline page): it read as one more offline page finishing.
        # A display of its own: the click and the window's picture must not meet other tests' windows.
        with harness.PrivateDisplay() as display, \
                harness.Standalone(url="http://sorvane-offline.invalid/vst", env={"DISPLAY": display.display}) as app:
            shown_at, _ = app.wait_for_log(r"WebView offlineFallbackFinished: data:text/html", timeout=30)
            x, y = retry_button_centre(app)
            subprocess.run(["xdotool", "mousemove", "--window", app.window_id(), str(x), str(y)],
                           check=True, env=app.env)
            time.sleep(0.2)
            subprocess.run(["xdotool", "click", "1"], check=True, env=app.env)

            retry_at, _ = app.wait_for_log(r"WebView pageAboutToLoad: http://sorvane-offline\.invalid/vst", timeout=10,
                                           after=shown_at)
            error_at, _ = app.wait_for_log(r"WebView pageLoadHadNetworkError: ", timeout=30, after=retry_at)
            loading_at, _ = app.wait_for_log(r"WebView offlineFallbackLoading: ", timeout=10, after=error_at)
            app.wait_for_log(r"WebView offlineFallbackFinished: data:text/html", timeout=10, after=loading_at)
            time.sleep(2)
            lines = app.log_lines()
            self.assertEqual([l for l in lines[retry_at:loading_at] if "offlineFallbackFinished" in l], [],
                             "a finish was reported for the failed load")
            self.assertEqual(sum("offlineFallbackFinished" in line for line in lines), 2, "\n".join(lines))
            self.assertFalse([line for line in lines if "hostedPageFinished" in line])
            app.stop()


def retry_button_centre(app, timeout=10.0):
    """The offline page's Retry button in the program's window: the first band of rows that hold
    a long run of the accent colour (the logo bars and the brand's text are short runs). The page
    may still be painting when its load is reported finished."""
    deadline = time.monotonic() + timeout
    while True:
        found = accent_band_centre(app)
        if found is not None:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("no Retry button in the window")
        time.sleep(0.2)


def accent_band_centre(app):
    ppm = subprocess.run(["import", "-window", app.window_id(), "-depth", "8", "ppm:-"], check=True,
                         capture_output=True, env=app.env).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum value
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    pixels = ppm[at + 1:]

    def accent(x, y):
        r, g, b = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
        return r > 230 and 70 < g < 105 and 35 < b < 70

    rows = []
    for y in range(height):
        run = best = 0
        left = None
        for x in range(width):
            run = run + 1 if accent(x, y) else 0
            if run > best:
                best, left = run, x - run + 1
        if best >= 50:
            rows.append((y, left, left + best))
        elif rows:
            break
    if not rows:
        return None
    top, bottom = rows[0][0], rows[-1][0]
    return (rows[0][1] + rows[0][2]) // 2, (top + bottom) // 2


SLOW_IMAGE_SECONDS = 8
SECOND_PAGE_SECONDS = 4


def slow_image(handler):
    time.sleep(SLOW_IMAGE_SECONDS)
    return 200, "image/gif", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;"


def second_page(handler):
    time.sleep(SECOND_PAGE_SECONDS)
    return 200, "text/html; charset=utf-8", harness.page("report({ page: 'second', href: location.href });",
                                                         title="Zweite Seite – 第二")


FIRST_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body>
<img src="/slow-image"><script>location.replace("/second");</script></body></html>"""


class SelfNavigationEndToEnd(unittest.TestCase):
    def test_a_page_that_replaces_itself_while_loading_shows_the_second_page(self):
        routes = {"/vst": FIRST_PAGE, "/slow-image": slow_image, "/second": second_page}
        with harness.TestServer(routes) as server:
            with harness.Standalone(url=server.url("/vst")) as app:
                report = server.wait_for_report(timeout=60)
                self.assertEqual(report["page"], "second")
                app.wait_for_log(r"WebView hostedPageFinished: http://127\.0\.0\.1:\d+/second$", timeout=10)
                time.sleep(4)  # longer than the network error's grace
                text = app.log_text()
                self.assertNotIn("pageLoadHadNetworkError", text)
                self.assertNotIn("offlineFallback", text)
                app.stop()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a private mount namespace")
class LibraryNamesEndToEnd(unittest.TestCase):
    def run_with_hidden(self, hidden, url):
        folder, prefix = overlay_prefix(hidden)
        self.addCleanup(shutil.rmtree, folder, True)
        return harness.Standalone(url=url, command_prefix=prefix)

    def test_only_the_run_time_names_load_the_web_view(self):
        hidden = webkit_names(versioned=False)
        self.assertIn("libwebkit2gtk-4.1.so", hidden)
        body = harness.page("report({ loaded: true });")
        with harness.TestServer({"/vst": body}) as server:
            with self.run_with_hidden(hidden, server.url("/vst")) as app:
                self.assertEqual(server.wait_for_report(timeout=60), {"loaded": True})
                # The program really ran without the unversioned names.
                probe = subprocess.run(["nsenter", "-t", str(app.process.pid), "-m", "ls", LIB_DIR],
                                       capture_output=True, text=True)
                self.assertEqual(probe.returncode, 0, probe.stderr)
                self.assertFalse(set(hidden) & set(probe.stdout.split()), "a hidden name is visible")
                app.wait_for_log(r"WebView hostedPageFinished: ", timeout=10)
                self.assertNotIn("engine unavailable", app.log_text())
                app.stop()

    def test_without_webkit_the_editor_names_the_package_to_install(self):
        hidden = [n for n in webkit_names(versioned=True) if "webkit2gtk" in n]
        with self.run_with_hidden(hidden, "http://127.0.0.1:9/vst") as app:
            app.wait_for_log(r"\[SorvaneVST\] WebView engine unavailable: .*libwebkit2gtk-4\.1-0", timeout=30)
            self.assertNotIn("WebView hostedPageFinished", app.log_text())
            app.stop()


if __name__ == "__main__":
    unittest.main()
