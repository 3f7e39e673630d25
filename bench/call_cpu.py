#!/usr/bin/env python3
"""The client's CPU use in a video call, against a bare GStreamer pipeline.

Starts the stand-in account service with its demo account and the client
with the demo device in a virtual X display (Xvfb), the window at 1280 by
720, with the test camera at 1280 by 720 and 30 pictures a second
(CORVANE_TEST_CAMERA_SIZE). It switches the network "call lab" on (a link
handed to the running client), has the peer program (corvane-peer) dial
the client with the same picture size and presses "Answer" in the
incoming-call dialog (found on a picture of the display by the button's
green). Once the call runs, it reads the client's CPU time (/proc/PID/stat)
over the measured seconds. Then, with the client gone, it does the same for
a bare GStreamer pipeline that does the work of one direction each way: the
test camera's pictures at that size and rate, one VP8 encode with the
client's settings, one VP8 decode, the conversion for the screen and an
OpenGL video sink on the same display:

    videotestsrc ! 1280x720@30 ! vp8enc deadline=1 keyframe-max-dist=60 !
    vp8dec ! videoconvert ! glimagesink

Prints one line with both shares of one core and their ratio (client / bare;
the goal is at most 1.5). With --threads it also prints the client's CPU per
thread (/proc/PID/task/*/stat, by thread name), the busiest first.

Needs Xvfb, xdotool, xwininfo, xwd and gst-launch-1.0 with the OpenGL sink
(Debian: xvfb, xdotool, x11-utils, x11-apps, gstreamer1.0-tools,
gstreamer1.0-gl).

    bench/call_cpu.py [build-dir] [seconds] [--threads]    (default: build, 20)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

from desktop import (Display, StandIn, client_environment, cpu_seconds, end_on_signals, start_client,
                     thread_seconds, thread_shares, x_tools_missing)

arguments = [argument for argument in sys.argv[1:] if not argument.startswith("--")]
show_threads = "--threads" in sys.argv[1:]
build = os.path.abspath(arguments[0] if arguments else "build")
seconds = float(arguments[1]) if len(arguments) > 1 else 20.0
width, height, rate = 1280, 720, 30
# The first pictures, the encoders' first key frames and the window's first
# frames at the new size are not the steady call.
settle_seconds = 3.0
# The "Answer" button's circle (IncomingCallDialog.qml).
answer_green = (0x43, 0xA0, 0x47)


def screenshot_spots(display, colour):
    """The pixels of exactly `colour` on the whole display (xwd's picture)."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=display.env, check=True, capture_output=True,
                          timeout=10).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, image_width, image_height = header[0], header[4], header[5]
    byte_order, pixel_bytes, bytes_per_line, colours = header[7], header[11] // 8, header[12], header[19]
    if pixel_bytes not in (3, 4):
        raise RuntimeError(f"the display keeps {header[11]} bits a pixel")
    pixels = data[header_size + 12 * colours:]
    red, green, blue = colour
    wanted = bytes((blue, green, red)) if byte_order == 0 else bytes((red, green, blue))
    spots = []
    for y in range(image_height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + image_width * pixel_bytes]
        start = 0
        while True:
            found = row.find(wanted, start)
            if found < 0:
                break
            if found % pixel_bytes == (0 if byte_order == 0 else pixel_bytes - 3):
                spots.append((found // pixel_bytes, y))
            start = found + 1
    return spots


class Peer:
    """The peer program dialling the client; its lines are kept."""

    def __init__(self, env):
        command = [os.path.join(build, "tests", "fixtures", "peer", "corvane-peer"), "--address", "127.77.0.3",
                   "--port", "0", "--caller", "127.77.0.2", "--dial", "video", "--dial-delay", "0",
                   "--dial-port", env["CORVANE_SIGNALING_PORT"], "--dial-via-port", "0",
                   "--camera-size", f"{width}x{height}@{rate}", "--quiet"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def printed(self, line):
        return line in self.lines

    def stop(self):
        self.process.kill()
        self.process.wait()


def wait_for(what, check, limit):
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.2)


def answer(display, peer):
    """Presses "Answer" once the incoming-call dialog shows it: a circle of its
    green, 70 pixels across. False when the peer gave up first."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and peer.process.poll() is None:
        spots = screenshot_spots(display, answer_green)
        if spots:
            # Other things may share the green (the network's switch): the
            # button is where most of it is.
            cells = {}
            for x, y in spots:
                cells[(x // 40, y // 40)] = cells.get((x // 40, y // 40), 0) + 1
            cell = max(cells, key=cells.get)
            middle = (cell[0] * 40 + 20, cell[1] * 40 + 20)
            spots = [spot for spot in spots if abs(spot[0] - middle[0]) <= 60 and abs(spot[1] - middle[1]) <= 60]
            xs, ys = [spot[0] for spot in spots], [spot[1] for spot in spots]
            if 60 <= max(xs) - min(xs) <= 80 and 60 <= max(ys) - min(ys) <= 80:
                x, y = (max(xs) + min(xs)) // 2, (max(ys) + min(ys)) // 2
                display.run("xdotool", "mousemove", str(x), str(y), "click", "1")
                return True
        time.sleep(0.5)
    return False


def call_up(env, display, client):
    """Dials the client from the peer program and answers; the peer in the call."""
    printed = []
    for _ in range(5):
        peer = Peer(env)
        try:
            if not answer(display, peer):
                raise RuntimeError("the incoming-call dialog did not show")
            wait_for("the call", lambda: peer.printed("in call") or peer.process.poll() is not None, 30)
            if peer.printed("in call"):
                return peer
        except RuntimeError:
            if client.poll() is not None:
                raise
        peer.stop()
        printed = peer.lines
        # The call lab's tunnel may not be up yet.
        time.sleep(2)
    raise RuntimeError("the peer's call did not come up; it printed: " + " / ".join(printed))


def measure(pid, with_threads):
    threads_begin = thread_seconds(pid) if with_threads else {}
    begin, cpu_begin = time.monotonic(), cpu_seconds(pid)
    time.sleep(seconds)
    end, cpu_end = time.monotonic(), cpu_seconds(pid)
    threads = thread_shares(threads_begin, thread_seconds(pid), end - begin) if with_threads else []
    return (cpu_end - cpu_begin) / (end - begin) * 100, threads


def client_share(build_folder, display):
    folder = tempfile.mkdtemp(prefix="corvane-call-cpu-")
    standin = StandIn(build_folder)
    client = peer = None
    try:
        env = client_environment(build_folder, display, standin, folder,
                                 CORVANE_TEST_CAMERA_SIZE=f"{width}x{height}@{rate}")
        client, _ = start_client(build_folder, env)
        window = display.window_of(client.pid)
        display.run("xdotool", "windowmove", window, "0", "0", "windowsize", window, str(width), str(height))
        # The running client takes the link from a second start.
        subprocess.run([os.path.join(build_folder, "src", "corvane"), "corvane://agent/networks/call%20lab/start"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        peer = call_up(env, display, client)
        time.sleep(settle_seconds)
        share, threads = measure(client.pid, show_threads)
        if client.poll() is not None or peer.process.poll() is not None or peer.printed("bye"):
            raise RuntimeError("the call ended during the measurement")
        return share, threads
    finally:
        if peer is not None:
            peer.stop()
        if client is not None:
            client.kill()
            client.wait()
        standin.stop()
        shutil.rmtree(folder, ignore_errors=True)


def bare_share(display):
    pipeline = (f"videotestsrc is-live=true pattern=smpte ! video/x-raw,width={width},height={height},"
                f"framerate={rate}/1 ! videoconvert ! vp8enc deadline=1 keyframe-max-dist=60 ! vp8dec ! "
                f"videoconvert ! glimagesink sync=false")
    bare = subprocess.Popen(["gst-launch-1.0", "-q", *pipeline.split()], env=display.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle_seconds)
        share, _ = measure(bare.pid, False)
        if bare.poll() is not None:
            raise RuntimeError(f"the bare pipeline ended with {bare.returncode}")
        return share
    finally:
        bare.kill()
        bare.wait()


def main():
    end_on_signals()
    missing = x_tools_missing(("xwd", "gst-launch-1.0"))
    if missing:
        print(f"call_cpu.py needs {', '.join(missing)} (Debian: xvfb, xdotool, x11-utils, x11-apps, "
              "gstreamer1.0-tools, gstreamer1.0-gl)", file=sys.stderr)
        return 2
    display = Display("1920x1080")
    try:
        client, threads = client_share(build, display)
        bare = bare_share(display)
    finally:
        display.stop()
    print(f"call cpu: client {client:.0f} %, bare {bare:.0f} %, ratio {client / bare:.2f}")
    for share, name in threads:
        print(f"  {share:6.1f} %  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
