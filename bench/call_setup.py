#!/usr/bin/env python3
"""Set-up time of a video call placed from the VPN panel, against the engines alone.

The client: build/bench/bench_call_setup presses the camera action of the lab
peer's row in the VPN panel, with the program's window offscreen, its call
service on test sources and the stand-in account service, and calls the peer
program (corvane-peer) on 127.77.0.3; its time runs from the action to the
first frame the window swaps with the peer's picture in it, less the panel's
required 2 s wait after the push that rings the peer (shown apart). The
engines: the peer program on 127.77.0.3 dials another one on 127.77.0.2
(--dial video --timings); its time runs from the dial to the first decoded
picture of the callee. Every run is a fresh process of each side (a new
user's first call: GStreamer and the call screen are loaded then), the two
kinds in turn. Prints the medians and their ratio (client / engines), then
where each side's time goes: the median of each step, in milliseconds since
the action or the dial.

With --unprepared the client places the call as it did before its camera,
peer connection and offer were made during the ring's wait (the panel's
prepareCall is not passed on to the call service): what that overlap buys.

    bench/call_setup.py [build-dir] [runs] [--unprepared]      (default: build, 5)
"""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

from desktop import end_on_signals

options = [argument for argument in sys.argv[1:] if argument.startswith("--")]
arguments = [argument for argument in sys.argv[1:] if not argument.startswith("--")]
build = os.path.abspath(arguments[0] if arguments else "build")
runs = int(arguments[1]) if len(arguments) > 1 else 5
client_options = ["--unprepared"] if "--unprepared" in options else []
peer_program = os.path.join(build, "tests", "fixtures", "peer", "corvane-peer")
client_program = os.path.join(build, "bench", "bench_call_setup")
run_seconds = 60

# The steps of each side, as its line names them, and how they are shown.
STEPS = [("camera", "camera started"), ("connected", "signalling connected"), ("offer", "offer sent"),
         ("ice", "ICE connected"), ("track", "peer's track arrived"), ("decoded", "first decoded frame")]
CLIENT_STEPS = [("rung", "ring push answered"), ("placed", "call placed")] + STEPS + [
    ("painted", "first painted frame")]


def env():
    return dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_CONTROLS_STYLE="Material", CORVANE_MEDIA="test")


def fields(line):
    return {key: int(value) for key, value in re.findall(r"(\w+)=(-?\d+)", line)}


class Peer:
    """One corvane-peer process; its output lines are kept as they come."""

    def __init__(self, *options):
        self.process = subprocess.Popen([peer_program, "--quiet", "--port", "0", *options], env=env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.wait_for(lambda line: " at ws://" in line)
        self.port = int(first.rsplit(":", 1)[1])

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, matches, seconds=run_seconds):
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                found = next((line for line in self.lines if matches(line)), None)
                if found is not None:
                    return found
                if self.process.poll() is not None and self.process.stdout.closed:
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(min(left, 0.5))
        raise RuntimeError("corvane-peer printed no such line: " + " | ".join(self.lines))

    def stop(self):
        self.process.kill()
        self.process.wait()


def client_run():
    callee = Peer("--address", "127.77.0.3", "--caller", "127.77.0.2")
    try:
        done = subprocess.run([client_program, str(callee.port), *client_options], env=env(), capture_output=True, text=True,
                              timeout=run_seconds)
        line = next((line for line in done.stdout.splitlines() if line.startswith("client ")), None)
        if done.returncode != 0 or line is None:
            raise RuntimeError("bench_call_setup failed: " + (done.stderr.strip().splitlines() or ["?"])[-1])
        return fields(line)
    finally:
        callee.stop()


def engines_run():
    callee = Peer("--address", "127.77.0.2", "--caller", "127.77.0.3", "--name", "Callee")
    dialler = None
    try:
        dialler = Peer("--address", "127.77.0.3", "--caller", "127.77.0.2", "--dial", "video", "--dial-delay", "0",
                       "--dial-port", str(callee.port), "--dial-via-port", "0", "--timings")
        return fields(dialler.wait_for(lambda line: line.startswith("timings ")))
    finally:
        if dialler is not None:
            dialler.stop()
        callee.stop()


def median_of(results, step):
    values = [result[step] for result in results if result.get(step, -1) >= 0]
    return statistics.median(values) if values else None


def shown(value):
    return "-" if value is None else f"{value:.0f}"


def main():
    end_on_signals()
    for program in (peer_program, client_program):
        if not os.access(program, os.X_OK):
            print(f"call_setup.py needs {program} (build bench_call_setup)", file=sys.stderr)
            return 2
    clients, engines = [], []
    for _ in range(runs):
        clients.append(client_run())
        engines.append(engines_run())

    pause = median_of(clients, "pause")
    client_ms = statistics.median(result["painted"] - result["pause"] for result in clients)
    engines_ms = median_of(engines, "decoded")
    print(f"call setup: client {client_ms:.0f} ms, engines {engines_ms:.0f} ms, ratio {client_ms / engines_ms:.2f}")
    print(f"the client, ms after the camera action (medians of {runs}; the ring push's {pause:.0f} ms wait "
          f"is counted apart):")
    for step, name in CLIENT_STEPS:
        print(f"  {name:<22} {shown(median_of(clients, step)):>6}")
    print("the engines alone, ms after the dial:")
    for step, name in STEPS:
        print(f"  {name:<22} {shown(median_of(engines, step)):>6}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
