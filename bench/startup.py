#!/usr/bin/env python3
"""Start-up time and idle memory of the client against a bare Qt Quick window.

Both run offscreen from the same build. The time runs from the process start
to its first frame: for the client, the moment its home page's start sequence
makes the instance socket (right after the page's first frame); for the bare
window, the marker file it writes at its first frame. The idle memory is the
resident set two seconds after that. Prints each measure of both and their
ratio (client / bare), the median of several runs.

    bench/startup.py [build-dir] [runs]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from desktop import end_on_signals

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(command, env, ready):
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not ready(process.pid):
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended early with {process.returncode}")
            if time.monotonic() - start > 60:
                raise RuntimeError(f"{command[0]} showed no first frame")
            time.sleep(0.001)
        first_frame = time.monotonic() - start
        time.sleep(2)
        return first_frame, rss_kib(process.pid)
    finally:
        process.kill()
        process.wait()


def main():
    end_on_signals()
    base = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    base.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox")
    results = {"client": [], "bare": []}
    for _ in range(runs):
        folder = tempfile.mkdtemp(prefix="corvane-bench-")
        try:
            env = dict(base, CORVANE_APP_SUPPORT_DIR=os.path.join(folder, "support"),
                       CORVANE_DOCUMENTS_DIR=os.path.join(folder, "documents"), CORVANE_TUNNEL="simulated",
                       CORVANE_SERVER_URL="http://127.0.0.1:9", CORVANE_WEBSITE_URL="http://127.0.0.1:9")
            support = env["CORVANE_APP_SUPPORT_DIR"]
            results["client"].append(measure(
                [os.path.join(build, "src", "corvane")], env,
                lambda pid: os.path.exists(os.path.join(support, f"corvane_app.{pid}.sock"))))
            marker = os.path.join(folder, "bare-first-frame")
            results["bare"].append(measure(
                [os.path.join(build, "bench", "bench_bare_window"), marker], base,
                lambda pid: os.path.exists(marker)))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    client_ms = statistics.median(r[0] for r in results["client"]) * 1000
    bare_ms = statistics.median(r[0] for r in results["bare"]) * 1000
    client_kib = statistics.median(r[1] for r in results["client"])
    bare_kib = statistics.median(r[1] for r in results["bare"])
    print(f"first frame: client {client_ms:.0f} ms, bare {bare_ms:.0f} ms, ratio {client_ms / bare_ms:.2f}")
    print(f"idle memory: client {client_kib / 1024:.1f} MiB, bare {bare_kib / 1024:.1f} MiB, "
          f"ratio {client_kib / bare_kib:.2f}")


if __name__ == "__main__":
    main()
