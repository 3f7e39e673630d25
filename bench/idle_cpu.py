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
import shutil
import sys
import tempfile
import time

from desktop import (Display, StandIn, client_environment, cpu_seconds, end_on_signals, start_client,
                     x_tools_missing)

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
# Start-up work (QML compilation, the first sync run, the tray) is not idle.
settle_seconds = 10.0
# How often the user comes back to the program.
return_seconds = 5.0


def main():
    end_on_signals()
    missing = x_tools_missing()
    if missing:
        print(f"idle_cpu.py needs {', '.join(missing)} (Debian: xvfb, xdotool, x11-utils)", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="corvane-idle-")
    display = Display()
    standin = client = None
    try:
        standin = StandIn(build)
        env = client_environment(build, display, standin, folder)
        client, started = start_client(build, env)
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
        if standin is not None:
            standin.stop()
        display.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
