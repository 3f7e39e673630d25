"""What the benchmarks that run the client on a virtual X display share.

A display of its own (Xvfb), the stand-in account service with its demo
account, the client's environment with the demo device already in its
folder, and the CPU time of a process and of its threads from /proc.

Needs Xvfb, xdotool and xwininfo (Debian: xvfb, xdotool, x11-utils).
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

ticks = os.sysconf("SC_CLK_TCK")


def end_on_signals():
    """Makes SIGTERM and SIGHUP (a run under `timeout`, a closed terminal)
    end the benchmark as an exception does: its `finally` blocks then end
    the servers and programs it started, which Python's default handling of
    those signals would leave running."""
    def leave(number, _frame):
        raise SystemExit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, leave)


def free_port(address):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def _times(stat_path):
    with open(stat_path) as stat:
        text = stat.read()
    # The name in parentheses may hold spaces; the fields after it are fixed.
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text.rsplit(")", 1)[1].split()
    return name, (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def cpu_seconds(pid):
    return _times(f"/proc/{pid}/stat")[1]


def thread_seconds(pid):
    """CPU seconds of each living thread of `pid`, by thread id: (name, seconds)."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            threads[tid] = _times(f"/proc/{pid}/task/{tid}/stat")
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
    return threads


def thread_shares(before, after, seconds):
    """Percent of one core per thread name between two thread_seconds readings,
    the busiest first; threads of one name are summed."""
    by_name = {}
    for tid, (name, end) in after.items():
        begin = before.get(tid, (name, 0.0))[1]
        by_name[name] = by_name.get(name, 0.0) + (end - begin) / seconds * 100
    return sorted(((share, name) for name, share in by_name.items() if share >= 0.05), reverse=True)


def x_tools_missing(extra=()):
    return [tool for tool in ("Xvfb", "xdotool", "xwininfo", *extra) if shutil.which(tool) is None]


class Display:
    """A virtual X display of its own."""

    def __init__(self, size="1024x768"):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24",
                                         "-nolisten", "tcp"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()
        if self.name == ":":
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=self.name)
        self.root = re.search(r"Window id: (\S+)", self.run("xwininfo", "-root")).group(1)

    def run(self, *command):
        return subprocess.run(command, env=self.env, check=True, capture_output=True, text=True,
                              timeout=10).stdout

    def window_of(self, pid):
        found = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^corvane$").split()
        if not found:
            raise RuntimeError("the client's window is not on the display")
        return found[0]

    def focus(self, window):
        self.run("xdotool", "windowfocus", window)

    def stop(self):
        self.process.kill()
        self.process.wait()


class StandIn:
    """The stand-in program; its log lines are kept with their arrival time."""

    def __init__(self, build):
        self.process = subprocess.Popen(
            [os.path.join(build, "tests", "fixtures", "standin", "corvane-standin"), "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.base_url = None
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                found = re.search(r"account service at (http://\S+)", line)
                if found:
                    self.base_url = found.group(1)
                    ready.set()
                self.lines.append((time.monotonic(), line.rstrip("\n")))
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(30) or not self.base_url:
            self.stop()
            raise RuntimeError("the stand-in did not start")

    def status_answers(self, since, until):
        answers = []
        for at, line in list(self.lines):
            found = re.search(r" answered (\d+) to GET \S*/device/[^/]+/status$", line)
            if found and since <= at <= until:
                answers.append(int(found.group(1)))
        return answers

    def stop(self):
        self.process.kill()
        self.process.wait()


def client_environment(build, display, standin, folder, **extra):
    """The client's environment against `standin` on `display`, with test media,
    the simulated tunnel and this device's call-signalling listener on
    127.77.0.2 (a free port); writes the demo device into `folder` first."""
    url = standin.base_url
    port = url.rsplit(":", 1)[1]
    env = dict(display.env, QT_QPA_PLATFORM="xcb", CORVANE_APP_SUPPORT_DIR=os.path.join(folder, "support"),
               CORVANE_DOCUMENTS_DIR=os.path.join(folder, "documents"), CORVANE_SERVER_URL=url,
               CORVANE_WEBSITE_URL=url, CORVANE_HELP_URL=url + "/help/",
               CORVANE_PUBLIC_ADDRESS_HOST="127.0.0.1", CORVANE_PUBLIC_ADDRESS_PORT=port,
               CORVANE_TUNNEL="simulated", CORVANE_SIGNALING_ADDRESS="127.77.0.2",
               CORVANE_SIGNALING_PORT=str(free_port("127.77.0.2")), CORVANE_MEDIA="test", **extra)
    if os.geteuid() == 0:
        env.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox")
    subprocess.run([os.path.join(build, "tests", "corvane-demo-device")], env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    return env


def start_client(build, env, *arguments):
    """Starts the client; returns once it has shown its first frame (its
    instance socket is there)."""
    client = subprocess.Popen([os.path.join(build, "src", "corvane"), *arguments], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    socket_path = os.path.join(env["CORVANE_APP_SUPPORT_DIR"], f"corvane_app.{client.pid}.sock")
    while not os.path.exists(socket_path):
        if client.poll() is not None:
            raise RuntimeError(f"the client ended early with {client.returncode}")
        if time.monotonic() - started > 60:
            client.kill()
            client.wait()
            raise RuntimeError("the client showed no first frame")
        time.sleep(0.05)
    return client, started
