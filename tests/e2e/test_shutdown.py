"""The standalone program ends cleanly on SIGTERM and SIGINT, like on its close button: exit
code 0, and the web view's page processes end with it instead of running on as orphans. Either
side may also end without warning (a crash, the OOM killer): the other neither hangs, spins nor
dies of it."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


def leftovers_after(pids, seconds):
    """Those of the processes still alive after waiting up to the given time; they are killed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and any(harness._pid_alive(p) for p in pids):
        time.sleep(0.05)
    left = [p for p in pids if harness._pid_alive(p)]
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    return left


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

                left = leftovers_after(children, 3.0)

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


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class OneSideEndsWithoutWarning(unittest.TestCase):
    def start(self):
        server = self.enterContext(harness.TestServer({"/vst": harness.page("report({title: 'Été – Take №1 音楽 🎵'});")}))
        display = self.enterContext(harness.PrivateDisplay())
        app = harness.Standalone(url=server.url("/vst"), env={"DISPLAY": display.display})
        app.start()
        self.addCleanup(app.stop)
        app.wait_for_log(r"\[SorvaneVST\] WebView hostedPageFinished: ", timeout=60)
        return app

    def test_web_view_process_killed_then_program_closed(self):
        # A host whose plug-in's web-view process crashed must still close the editor: the
        # reader of the dead pipe used to spin for ever and the close waited for it; then the
        # "quit" written to the dead pipe raised SIGPIPE, which ends the host.
        app = self.start()
        children = harness._children_of(app.process.pid)
        self.assertEqual(len(children), 1, "expected the one web-view process: %r" % children)
        os.kill(children[0], signal.SIGKILL)

        app.wait_for_log(r"^WebBrowserComponent: the web view process has ended$", timeout=10)
        before = cpu_seconds(app.process.pid)
        time.sleep(2.0)
        spent = cpu_seconds(app.process.pid) - before
        self.assertLess(spent, 1.0, "the program kept a core busy after its web-view process ended")

        # The ended process is reaped on closing; no signal may follow under its id, which
        # is free again by then and may name another process.
        trace_path = os.path.join(app.workdir, "close.strace")
        tracer = subprocess.Popen(["strace", "-f", "-q", "-e", "trace=kill,tgkill", "-o", trace_path,
                                   "-p", str(app.process.pid)], stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: tracer.poll() is None and tracer.kill())
        time.sleep(1.0)  # attached

        app.process.send_signal(signal.SIGTERM)
        try:
            code = app.process.wait(15)
        except Exception:
            code = None  # app.stop() kills it by PID
        self.assertEqual(code, 0, "the program did not quit with exit code 0 (-13 is SIGPIPE)")

        tracer.wait(10)
        with open(trace_path) as f:
            trace = f.read()
        self.assertIn("SIGTERM {", trace, "strace saw nothing, so the check would prove nothing")
        self.assertNotRegex(trace, r"kill\(%d," % children[0],
                            "a signal went to the ended web-view process's id:\n" + trace)

    def test_program_killed_then_page_processes_end(self):
        # A host that crashes leaves its plug-in's web-view process with a closed pipe: it must
        # end, not run on reading end-of-file for ever.
        app = self.start()
        children = harness._descendants_of(app.process.pid)
        self.assertTrue(children, "no page process was started, so the check would prove nothing")
        os.kill(app.process.pid, signal.SIGKILL)
        app.process.wait()

        self.assertEqual(leftovers_after(children, 10.0), [], "page processes outlived a killed program")


if __name__ == "__main__":
    unittest.main()
