#!/usr/bin/env python3
"""The client's CPU use while it sits idle with a device, as a share of one core.

Starts the stand-in account service with its demo account, writes a client
folder that holds the demo device "dev-this" (build/tests/corvane-demo-device:
the settings file sealed under the folder's own key, with the status record's
current eTag), starts the client against the stand-in with the simulated
tunnel in a virtual X display (Xvfb), lets its start-up pass, and reads the
client process's CPU time (user and system, /proc/PID/stat) at the start and
at the end of the measured seconds. The sync loop has no timer: it polls when
the user comes back to the program. So every few seconds the script takes the
keyboard focus away from the window and gives it back (xdotool), and each
return is one status poll, which the stand-in answers 304 (not modified).
Prints the CPU in percent of one core (the goal is below 0.5 %) and the polls
the stand-in answered meanwhile; it fails when there was no poll in the
measured time or a poll got anything but 304.

Needs Xvfb, xdotool and xwininfo (Debian: xvfb, xdotool, x11-utils).

    bench/idle_cpu.py [build-dir] [seconds]      (default: build, 60)
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
# Start-up work (QML compilation, the first sync run, the tray) is not idle.
settle_seconds = 10.0
# How often the user comes back to the program.
return_seconds = 5.0
ticks = os.sysconf("SC_CLK_TCK")


def free_port(address):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The name in parentheses may hold spaces; the fields after it are fixed.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def x_tools_missing():
    return [tool for tool in ("Xvfb", "xdotool", "xwininfo") if shutil.which(tool) is None]


class Display:
    """A virtual X display of its own."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()
        if self.name == ":":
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

    def __init__(self):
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


def main():
    missing = x_tools_missing()
    if missing:
        print(f"idle_cpu.py needs {', '.join(missing)} (Debian: xvfb, xdotool, x11-utils)", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="corvane-idle-")
    display = Display()
    standin = StandIn()
    client = None
    try:
        url = standin.base_url
        port = url.rsplit(":", 1)[1]
        support = os.path.join(folder, "support")
        env = dict(display.env, QT_QPA_PLATFORM="xcb", CORVANE_APP_SUPPORT_DIR=support,
                   CORVANE_DOCUMENTS_DIR=os.path.join(folder, "documents"), CORVANE_SERVER_URL=url,
                   CORVANE_WEBSITE_URL=url, CORVANE_HELP_URL=url + "/help/",
                   CORVANE_PUBLIC_ADDRESS_HOST="127.0.0.1", CORVANE_PUBLIC_ADDRESS_PORT=port,
                   CORVANE_TUNNEL="simulated", CORVANE_SIGNALING_ADDRESS="127.77.0.2",
                   CORVANE_SIGNALING_PORT=str(free_port("127.77.0.2")), CORVANE_MEDIA="test")
        if os.geteuid() == 0:
            env.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox")
        subprocess.run([os.path.join(build, "tests", "corvane-demo-device")], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)

        client = subprocess.Popen([os.path.join(build, "src", "corvane")], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        while not os.path.exists(os.path.join(support, f"corvane_app.{client.pid}.sock")):
            if client.poll() is not None:
                raise RuntimeError(f"the client ended early with {client.returncode}")
            if time.monotonic() - started > 60:
                raise RuntimeError("the client showed no first frame")
            time.sleep(0.05)
        time.sleep(settle_seconds)
        window = display.window_of(client.pid)

        begin, cpu_begin = time.monotonic(), cpu_seconds(client.pid)
        returns = 0
        while time.monotonic() - begin + return_seconds <= seconds:
            time.sleep(return_seconds - 0.5)
            display.focus(display.root)
            time.sleep(0.5)
            display.focus(window)
            returns += 1
        time.sleep(max(0.0, seconds - (time.monotonic() - begin)))
        end, cpu_end = time.monotonic(), cpu_seconds(client.pid)
        if client.poll() is not None:
            raise RuntimeError(f"the client ended during the measurement with {client.returncode}")
        percent = (cpu_end - cpu_begin) / (end - begin) * 100

        polls = standin.status_answers(started, end)
        during = standin.status_answers(begin, end)
        print(f"idle CPU: {percent:.2f} % of one core over {end - begin:.0f} s "
              f"({(cpu_end - cpu_begin) * 1000:.0f} ms of CPU time; goal below 0.5 %)")
        print(f"returns to the program: {returns}; status polls: {len(during)} in the measured time "
              f"(answers {sorted(set(during))}), {len(polls)} since the start")
        if not during:
            print("FAIL: the client polled no status in the measured time", file=sys.stderr)
            return 1
        if any(answer != 304 for answer in during):
            print("FAIL: a status poll was answered with a full record, not 304", file=sys.stderr)
            return 1
        return 0
    finally:
        if client is not None:
            client.kill()
            client.wait()
        standin.stop()
        display.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
