#!/usr/bin/env python3
"""The lists of a large account against a bare parse of their records.

Runs build/bench/bench_large_account: the program's whole window, offscreen,
with the stand-in account service on loopback (on a thread of its own, each
list answered with bytes prepared once) serving an account of 200 networks
with 50 members each (this device and 49 peers in every network). It times
three lists, each from the request to the first frame that shows it:

- networks: the drawer's "networks" (HomePageState::openScreen) to the first
  frame whose list holds the 200 networks: the requests for the networks and
  the memberships, their reads on the worker, the screen's rows and view;
- devices: the drawer's "devices" to the first frame whose list holds the 50
  devices: the settings file, the requests for the devices, accounts,
  members and memberships, their reads, the rows and the view;
- panel: the home page's VPN panel, from the status answer's bytes (read on
  the worker as a sync run reads them) through the panel's initialize() to
  the first frame whose list holds the 200 networks.

A list shows on the first frame at whose end it holds all its rows, or the
rows it has made fill what it shows of them: a screen's rows fill its list
view, the panel's reach past the window's bottom edge (800 by 600). Against
each, the bare parse is nlohmann::json::parse of the very bytes that the list
was built from (for the screens, every answer they asked for), in the same
process. The longest stall is the largest gap between the ticks of a 1 ms
precise timer on the event loop from the request until 2 s after that first
frame, so that work a list leaves for later counts too.

Each figure is the median of several runs (5, or the second argument). The
line printed is the one of the list with the highest ratio (screen / bare
parse); its "longest stall" is the highest median stall of the three lists.
The three lists' medians go to stderr, each with where its time went: from
the request to the last answer read (the sync runs' status reads aside), to
the rows prepared (the list has handed its view all the rows of its load: the
view gets them a few a frame, so this may come after the first frame) and to
the first frame that shows it.

    bench/large_account.py [build-dir] [runs]
"""
import os
import statistics
import subprocess
import sys

from desktop import end_on_signals

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def main():
    end_on_signals()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_CONTROLS_STYLE="Material")
    program = os.path.join(build, "bench", "bench_large_account")
    result = subprocess.run([program, str(runs)], env=env, stdout=subprocess.PIPE, text=True, timeout=1800)
    if result.returncode != 0:
        sys.exit(f"{program} failed with {result.returncode}")
    measures = {}
    for line in result.stdout.splitlines():
        fields = line.split()
        # Other lines (Qt's own) are not the harness's.
        if len(fields) != 6 or fields[0] not in ("networks", "devices", "panel"):
            continue
        name, screen, bare, stall, answer, rows = fields
        if float(screen) < 0:
            sys.exit(f"{program}: the {name} list did not show")
        measures.setdefault(name, []).append(tuple(float(f) for f in (screen, bare, stall, answer, rows)))
    if set(measures) != {"networks", "devices", "panel"}:
        sys.exit(f"{program} measured {sorted(measures)}")

    lines = {}
    stalls = []
    for name, values in measures.items():
        screen = statistics.median(v[0] for v in values)
        bare = statistics.median(v[1] for v in values)
        stall = statistics.median(v[2] for v in values)
        answer = statistics.median(v[3] for v in values)
        rows = statistics.median(v[4] for v in values)
        stalls.append(stall)
        lines[name] = (screen / bare, screen, bare, stall)
        print(f"{name}: screen {screen:.0f} ms, bare parse {bare:.0f} ms, ratio {screen / bare:.2f}, "
              f"longest stall {stall:.0f} ms", file=sys.stderr)
        answered = f"{answer:.0f} ms" if answer >= 0 else "none"
        print(f"  request to last answer {answered}, to rows prepared {rows:.0f} ms, "
              f"to first frame {screen:.0f} ms", file=sys.stderr)
    ratio, screen, bare, _ = max(lines.values())
    print(f"large account: screen {screen:.0f} ms, bare parse {bare:.0f} ms, ratio {ratio:.2f}, "
          f"longest stall {max(stalls):.0f} ms")


if __name__ == "__main__":
    main()
