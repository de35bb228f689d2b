"""The standalone program ends cleanly on SIGTERM and SIGINT, like on its close button: exit
code 0, and the web view's page processes end with it instead of running on as orphans."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class ShutdownOnSignal(unittest.TestCase):
    def run_until_signal(self, sig):
        with harness.TestServer({"/vst": harness.page("report({loaded: true});")}) as server:
            app = harness.Standalone(url=server.url("/vst"))
            with app.start():
                app.wait_for_log(r"\[SorvaneVST\] WebView hostedPageFinished: ", timeout=60)

                children = harness._descendants_of(app.process.pid)
                self.assertTrue(children, "no page process was started, so the check would prove nothing")

                started = time.monotonic()
                app.process.send_signal(sig)
                try:
                    code = app.process.wait(15)
                except Exception:
                    code = None  # app.stop() in __exit__ kills it by PID
                quit_seconds = time.monotonic() - started

                deadline = time.monotonic() + 3.0
                while time.monotonic() < deadline and any(harness._pid_alive(p) for p in children):
                    time.sleep(0.05)
                left = [p for p in children if harness._pid_alive(p)]
                for pid in left:
                    os.kill(pid, signal.SIGKILL)

                self.assertEqual(code, 0, "the program did not quit by itself with exit code 0")
                self.assertEqual(left, [], "page processes outlived the program")
                self.assertLess(quit_seconds, 15)

    # A few rounds each: the crash on quit that this once found (the web view's libraries
    # unloaded under their own threads) came in about half of the runs.
    def test_sigterm(self):
        for _ in range(4):
            self.run_until_signal(signal.SIGTERM)

    def test_sigint(self):
        for _ in range(4):
            self.run_until_signal(signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
