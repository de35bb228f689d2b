"""End-to-end harness: test pages served on 127.0.0.1 and the real standalone program.

The program path comes from the environment variable SORVANE_STANDALONE (ctest sets it).
Every process started here is ended by its PID; the program is asked to quit with SIGTERM,
which it handles like its close button, and any page process left behind is killed by PID.
"""

import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

LOG_POLL_SECONDS = 0.05


def free_port():
    """A loopback port that nothing listens on (bound once, then released)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TestServer:
    """Threaded HTTP server on 127.0.0.1.

    routes: path -> bytes | str | callable(handler) returning (status, content_type, body).
    Pages post JSON to /report; reports() and wait_for_report() read them back.
    """

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        self._reports = queue.Queue()
        self._all_reports = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                server.requests.append({
                    "method": self.command,
                    "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                })

            def _send(self, status, content_type, body):
                if isinstance(body, str):
                    body = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away meanwhile (a cancelled load)

            def do_GET(self):
                self._record()
                path = self.path.split("?", 1)[0]
                route = server.routes.get(path)
                if route is None:
                    self._send(404, "text/plain", "not found")
                    return
                if callable(route):
                    status, content_type, body = route(self)
                else:
                    status, content_type = 200, "text/html; charset=utf-8"
                    body = route
                self._send(status, content_type, body)

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path.split("?", 1)[0] == "/report":
                    try:
                        report = json.loads(body.decode("utf-8"))
                    except ValueError:
                        report = {"unparsed": body.decode("utf-8", "replace")}
                    server._all_reports.append(report)
                    server._reports.put(report)
                self._send(200, "text/plain", "ok")

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def url(self, path="/vst"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()

    def wait_for_report(self, predicate=lambda r: True, timeout=30.0):
        """Next report (in arrival order) that satisfies predicate; raises on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no matching page report within %.0f s; got %r"
                                     % (timeout, self._all_reports))
            try:
                report = self._reports.get(timeout=left)
            except queue.Empty:
                continue
            if predicate(report):
                return report


class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers."""

    def __init__(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._held = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        self._sock.settimeout(0.2)
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
                self._held.append(conn)
            except OSError:
                continue

    def url(self, path="/vst"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(2)
        for conn in self._held:
            conn.close()
        self._sock.close()


def _children_of(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def _descendants_of(pid):
    result, todo = [], [pid]
    while todo:
        for child in _children_of(todo.pop()):
            result.append(child)
            todo.append(child)
    return result


def _pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


class PrivateDisplay:
    """An X server of the test's own (Xvfb), for a program that the test breaks on purpose: the
    programs of tests running alongside never share a display with it."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24",
                                         "-nolisten", "tcp"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Standalone:
    """The real standalone program in its own temporary HOME, logging to a file."""

    def __init__(self, url=None, env=None, log_name="sorvane.log", keep_env=False, command_prefix=None):
        self.program = os.environ.get("SORVANE_STANDALONE")
        if not self.program:
            raise RuntimeError("SORVANE_STANDALONE is not set")
        self.workdir = tempfile.mkdtemp(prefix="sorvane-e2e-")
        self.log_path = os.path.join(self.workdir, "logs", log_name)
        self.url = url
        self.extra_env = dict(env or {})
        self.keep_env = keep_env
        # Run before the program, which it must exec in the end (the PID stays the program's).
        self.command_prefix = list(command_prefix or [])
        self.process = None
        self.descendants = []
        self.leftovers = []

    def start(self):
        env = dict(os.environ)
        env["HOME"] = os.path.join(self.workdir, "home")
        env["XDG_CONFIG_HOME"] = os.path.join(env["HOME"], ".config")
        env["XDG_CACHE_HOME"] = os.path.join(env["HOME"], ".cache")
        env["XDG_DATA_HOME"] = os.path.join(env["HOME"], ".local", "share")
        os.makedirs(env["HOME"], exist_ok=True)
        env["SORVANE_VST_LOG_FILE"] = self.log_path
        if self.url is not None:
            env["SORVANE_VST_URL"] = self.url
        elif not self.keep_env:
            env.pop("SORVANE_VST_URL", None)
        env.update(self.extra_env)
        self.env = env
        self.process = subprocess.Popen(self.command_prefix + [self.program], env=env, cwd=self.workdir,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    @property
    def home(self):
        return os.path.join(self.workdir, "home")

    def __enter__(self):
        # "with Standalone(...)" and "with app.start()" both work; the program starts once.
        return self if self.process is not None else self.start()

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log_lines(self):
        return self.log_text().splitlines()

    def wait_for_log(self, pattern, timeout=30.0, after=0):
        """First log line (index >= after) matching the regex; returns (index, match)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = self.log_lines()
            for index in range(after, len(lines)):
                m = regex.search(lines[index])
                if m:
                    return index, m
            if self.process.poll() is not None:
                raise AssertionError("program exited (%s) before log line %r"
                                     % (self.process.returncode, pattern))
            if time.monotonic() > deadline:
                raise AssertionError("no log line matching %r within %.0f s; log:\n%s"
                                     % (pattern, timeout, "\n".join(lines[-40:])))
            time.sleep(LOG_POLL_SECONDS)

    def window_id(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # --all: xdotool's default is any one of the conditions, which on a display shared
            # with other tests finds their programs' windows too.
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  str(self.process.pid), "--name", "^Sorvane$"],
                                 capture_output=True, text=True, env=self.env).stdout.split()
            if out:
                return out[0]
            time.sleep(0.1)
        raise AssertionError("the Sorvane window did not appear")

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=True)

    def stop(self, timeout=15.0):
        """SIGTERM, wait for a clean exit, then kill any descendant left behind (by PID).

        Returns the program's exit code; self.leftovers lists descendants that outlived it."""
        if self.process is None or self.process.poll() is not None:
            return self.process.returncode if self.process else None
        self.descendants = _descendants_of(self.process.pid)
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline and any(_pid_alive(p) for p in self.descendants):
            time.sleep(0.05)
        self.leftovers = [p for p in self.descendants if _pid_alive(p)]
        for pid in self.leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return self.process.returncode


def page(body_script, title="Sorvane test page"):
    """A minimal HTML page whose script can post results with report(obj)."""
    return """<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head>
<body style="background:#fff;color:#000"><h1>%s</h1>
<script>
function report(obj) {
  var xhr = new XMLHttpRequest();
  xhr.open('POST', '/report', true);
  xhr.setRequestHeader('Content-Type', 'application/json');
  xhr.send(JSON.stringify(obj));
}
%s
</script></body></html>""" % (title, title, body_script)
