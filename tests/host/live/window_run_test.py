#!/usr/bin/env python3
"""The demo disc in a real window on a virtual X server: the window lines, scripted screenshots
against a reviewed golden and against the X server's own picture of the window, keys sent with
xdotool reaching the guest's controller word, closing the window, Ctrl+C and SIGTERM, pacing and
--unthrottled.

window_run_test.py PROGRAM GDI CONFIG GOLDEN.png"""
import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM, GDI, CONFIG, GOLDEN = sys.argv[1:5]
TITLE = "Vorda Recomp"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def start(folder, *args):
    os.makedirs(os.path.join(folder, "captures"), exist_ok=True)
    # The game's data directory (captures, cache, settings) is the test's folder.
    env = dict(os.environ, MERIDLAUNCHER_DATA=folder)
    return subprocess.Popen([PROGRAM, "--disc", GDI, "--config", CONFIG, "--window", *args], cwd=folder, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def run(folder, *args, timeout=120):
    p = start(folder, *args)
    out, err = p.communicate(timeout=timeout)
    return p.returncode, out, err


def read_ppm(data):
    """(width, height, bytes) of a binary PPM."""
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6", parts[0]
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def golden_pixels():
    return read_ppm(subprocess.run(["convert", GOLDEN, "ppm:-"], check=True, capture_output=True).stdout)


def difference(a, b):
    """Mean absolute channel difference and the share of pixels off by more than 24 in a channel."""
    assert len(a) == len(b)
    total = 0
    off = 0
    for i in range(0, len(a), 3):
        d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
        total += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2])
        off += d > 24
    return total / len(a), off / (len(a) // 3)


def close_window(wid):
    """Sends the window manager's close request (WM_DELETE_WINDOW), as a title bar's close button does."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_char * 192)]

    display = x.XOpenDisplay(None)
    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.window = int(wid)
    event.message.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    ok = x.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    return ok != 0


def window_id():
    for _ in range(100):
        r = subprocess.run(["xdotool", "search", "--name", TITLE], capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.split():
            return r.stdout.split()[0]
        time.sleep(0.1)
    return None


def x_picture(wid):
    """The window as the X server holds it, scaled to 640 x 480 (its 960 x 720 client is 4:3)."""
    r = subprocess.run(["import", "-window", wid, "-depth", "8", "-resize", "640x480!", "-filter", "box", "ppm:-"],
                       capture_output=True, check=True)
    return read_ppm(r.stdout)


def test_screenshot_and_window_lines():
    with tempfile.TemporaryDirectory() as d:
        code, out, err = run(d, "--max-frames", "120", "--screenshot-at", "60")
        check(code == 0, f"exit code {code}: {err}")
        check(re.search(r"^window: .+, drawing at 640x480$", out, re.M), "drawing line")
        check(re.search(r"^window: presenting through ", out, re.M), "presenting line")
        shot_path = os.path.join(d, "captures", "screenshot-000.ppm")
        check(f"wrote {shot_path}: presented frame 60, guest frame 60" in out, "screenshot line (its whole path)")
        check("stop: frame limit" in out, "stop line")
        # The demo's background object is a real plane: every render has one and its texture decodes.
        check("120 frames drawn (120 with a background plane)" in out, "background plane line")
        check(re.search(r"; textures 1 decoded, 0 failed,", out), "a texture failed to decode")
        with open(os.path.join(d, "captures", "screenshot-000.ppm"), "rb") as f:
            w, h, shot = read_ppm(f.read())
        check((w, h) == (640, 480), f"screenshot size {w}x{h}")
        gw, gh, golden = golden_pixels()
        mean, share = difference(shot, golden)
        print(f"screenshot vs golden: mean difference {mean:.3f}, {share * 100:.3f}% of pixels off")
        check(mean < 1.0 and share < 0.01, f"screenshot differs from the golden (mean {mean:.2f}, share {share:.4f})")


def test_against_the_x_server():
    # Every presented frame from 40 to 200 is saved; once the program is stopped, the window
    # holds the last one presented, and that frame's screenshot must match the X server's picture.
    # Unthrottled, with no pacing between presents, the window still shows one of the saved frames.
    for mode in [(), ("--unthrottled",)]:
        x_server_matches_a_screenshot(*mode)


def x_server_matches_a_screenshot(*mode):
    with tempfile.TemporaryDirectory() as d:
        frames = ",".join(str(n) for n in range(40, 201))
        p = start(d, "--max-frames", "100000", "--screenshot-at", frames, *mode)
        seen = 0
        for line in p.stdout:
            if line.startswith("wrote ") and "/captures/screenshot-" in line:
                seen += 1
                if seen == 40:
                    break
        os.kill(p.pid, 19)  # SIGSTOP: the window keeps its last picture
        time.sleep(0.3)
        wid = window_id()
        check(wid is not None, "window not found")
        xw, xh, xpix = x_picture(wid)
        best = None
        for name in sorted(os.listdir(os.path.join(d, "captures"))):
            if not name.endswith(".ppm"):
                continue
            with open(os.path.join(d, "captures", name), "rb") as f:
                w, h, pix = read_ppm(f.read())
            mean, share = difference(pix, xpix)
            if best is None or mean < best[0]:
                best = (mean, share, name)
        os.kill(p.pid, 18)
        p.kill()
        p.communicate()
        print(f"{' '.join(mode) or 'paced'}: X server picture vs {best[2]}: mean difference {best[0]:.3f}, "
              f"{best[1] * 100:.3f}% of pixels off")
        check(best[0] < 2.0 and best[1] < 0.02, f"{mode}: X server picture matches no screenshot: {best}")


def test_keys_reach_the_controller_and_closing_ends_the_run():
    with tempfile.TemporaryDirectory() as d:
        p = start(d, "--max-frames", "100000")
        wid = window_id()
        check(wid is not None, "window not found")
        # Held for long enough that a slow host (the CPU driver on a shared machine can take
        # 60 ms a frame) still polls the key on several frames.
        time.sleep(3.0)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid])
        subprocess.run(["xdotool", "keydown", "z"])
        time.sleep(1.5)
        subprocess.run(["xdotool", "keyup", "z"])
        time.sleep(1.5)
        check(close_window(wid), "close request not sent")
        out, err = p.communicate(timeout=60)
        check(p.returncode == 0, f"exit code {p.returncode} after the close request: {err}")
        check("stop: the window was closed" in out, "stop line after the close request")
        # Z is the A button: bit 2 of the active-low word.
        check(re.search(r"^frame \d+: pad fffb$", out, re.M), "the guest never saw the A button")
        check(re.search(r"^frame \d+: pad ffff$", out, re.M), "the guest never saw the release")


def test_signals_stop_the_run_in_order():
    # Ctrl+C and SIGTERM stop a windowed run as they stop a headless one: at the next frame, with
    # the stop report's reason "interrupted" and every end-of-run file. Ctrl+C sent again and again
    # while it stops changes nothing. The time from the first signal to the end is printed.
    for name, sig, repeated in [("SIGINT", signal.SIGINT, False), ("SIGTERM", signal.SIGTERM, False),
                                ("SIGINT again and again", signal.SIGINT, True)]:
        with tempfile.TemporaryDirectory() as d:
            p = start(d, "--max-frames", "100000", "--write-hash", "h.txt", "--report", "r.txt", "--wav", "w.wav")
            hashes = os.path.join(d, "h.txt")
            for _ in range(600):  # running once frames go by (given up on after a minute)
                if os.path.exists(hashes) and open(hashes).read().count("\n") >= 3:
                    break
                time.sleep(0.1)
            sent = time.monotonic()
            os.kill(p.pid, sig)
            if repeated:
                while p.poll() is None and time.monotonic() - sent < 60:
                    time.sleep(0.0002)
                    os.kill(p.pid, sig)
            try:
                out, err = p.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            took = time.monotonic() - sent
            print(f"{name}: the windowed run ended {took:.2f} s after the signal")
            check(p.returncode == 0, f"{name}: exit code {p.returncode}: {err}")
            check("\nstop: interrupted\n" in out, f"{name}: stop line")
            check("wrote r.txt: the stop report" in out, f"{name}: report line")
            check(re.search(r"^wrote w\.wav: [1-9]\d* frames", out, re.M), f"{name}: WAV line")
            check(re.search(r"^window: \d+ frames drawn", out, re.M), f"{name}: window statistics")
            with open(os.path.join(d, "r.txt")) as f:
                check(f.read().startswith("stop: interrupted\n"), f"{name}: report file")
            check(took < 30, f"{name}: ended {took:.1f} s after the signal")


def test_pacing_and_unthrottled():
    # 262.5 lines of 12,711 cycles at 200 MHz. Paced to real time, frames are one guest period
    # apart when the host has time to spare; a host that cannot keep up (Mesa's CPU driver on a
    # busy machine) must still never run the guest faster than that. The spare time is what an
    # --unthrottled run of the same frames shows in its own pacing line, taken in this run.
    period = 12711 * 262.5 / 200000.0
    pacing = r"^pacing: (\d+) frames, mean ([\d.]+) ms, p50 ([\d.]+) .*\((\d+) sleeps\)$"
    with tempfile.TemporaryDirectory() as d:
        code, out, err = run(d, "--max-frames", "300", "--unthrottled")
        check(code == 0, f"unthrottled exit code {code}")
        check("window: 300 frames drawn" in out, "--unthrottled printed no window statistics")
        m = re.search(pacing, out, re.M)
        check(m is not None, "--unthrottled printed no frame pacing line")
        if not m:
            return
        # Every frame after the first has an interval; none is slept.
        check(int(m.group(1)) == 299 and m.group(4) == "0", f"unthrottled pacing line: {m.group(0)}")
        unthrottled_ms = float(m.group(2))
        print(f"unthrottled: mean {unthrottled_ms:.2f} ms, p50 {float(m.group(3)):.2f} ms a frame")
        code, out, err = run(d, "--max-frames", "600")
        m = re.search(pacing, out, re.M)
        check(m is not None, "no pacing line")
        if not m:
            return
        mean, p50 = float(m.group(2)), float(m.group(3))
        print(f"pacing mean {mean:.2f} ms, p50 {p50:.2f} ms, guest period {period:.2f} ms")
        check(p50 > period * 0.97, f"pacing p50 {p50} ms runs ahead of the guest period {period:.2f} ms")
        # The median holds to the period; the mean takes the late frames a shared machine adds.
        # Held to the period only when the host draws a frame in under half of it: with Mesa's CPU
        # driver presenting in 10-13 ms, a present late by a few milliseconds shifts every later one.
        if unthrottled_ms < period * 0.5:
            check(abs(mean - period) / period < 0.25, f"pacing mean {mean} ms, guest period {period:.2f} ms")
            check(abs(p50 - period) / period < 0.10, f"pacing p50 {p50} ms, guest period {period:.2f} ms")
        else:
            print(f"note: the host needs {unthrottled_ms:.1f} ms a frame unpaced; the pacing mean is not held to the period")

def test_unthrottled_blended_frames_under_validation():
    # Unthrottled, blended frames are presented back to back with the rendered ones (no pacing
    # between them), with presented screenshots taken in between.
    with tempfile.TemporaryDirectory() as d:
        code, out, err = run(d, "--max-frames", "120", "--unthrottled", "--interpolate", "--validation",
                             "--screenshot-presented", "--screenshot-at", "50,51,90")
        check(code == 0, f"unthrottled interpolated exit code {code}: {err}")
        messages = [line for line in err.splitlines() if line.startswith("vulkan: ")]
        check(not messages, f"unthrottled: {len(messages)} validation messages, the first: {messages[:1]}")
        m = re.search(r"^interpolation: (\d+) blended frames drawn, (\d+) presented", out, re.M)
        check(m and int(m.group(2)) > 0, f"unthrottled: no blended frame presented: {m and m.group(0)}")
        check(re.search(r"^window: 120 frames drawn .*, 11\d presented", out, re.M), "unthrottled: window line")
        check(out.count("/captures/screenshot-") == 3, "unthrottled: presented screenshots")


def test_textures_interpolation_counter_and_capture():
    with tempfile.TemporaryDirectory() as d:
        dump = os.path.join(d, "dump")
        code, out, err = run(d, "--max-frames", "90", "--dump-textures", dump, "--texture-pack",
                             os.path.join(d, "no-such-pack"), "--interpolate", "--fps", "--screenshot-presented",
                             "--screenshot-at", "40", "--capture-at", "30", "--validation")
        check(code == 0, f"exit code {code}: {err}")
        messages = [line for line in err.splitlines() if line.startswith("vulkan: ")]
        check(not messages, f"{len(messages)} validation messages, the first: {messages[:1]}")
        check(f"texture dump: writing new textures to {dump}" in out, "texture dump line")
        check(re.search(r"^texture pack: .+", err, re.M), "texture pack error line")
        check(re.search(r"^textures: \d+ hashed .*, [1-9]\d* dumped", out, re.M), "texture pack statistics line")
        check(any(n.endswith(".png") for n in os.listdir(dump)), "no texture dumped")
        m = re.search(r"^interpolation: (\d+) blended frames drawn", out, re.M)
        check(m and int(m.group(1)) > 0, "interpolation line")
        check(re.search(r"^interpolation: .*, 0 strips not blended", out, re.M), "strips not blended")
        check("captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame 30" in out, "capture line")
        sizes = {ext: os.path.getsize(os.path.join(d, "captures", "capture-000" + ext))
                 for ext in (".ppm", ".ta", ".vram", ".vram.regs", ".txt")}
        check(sizes[".vram"] == 8388608 and sizes[".vram.regs"] == 8192, f"capture sizes {sizes}")
        check(sizes[".ta"] > 0 and sizes[".ta"] % 4 == 0, f"capture words {sizes}")
        with open(os.path.join(d, "captures", "capture-000.txt")) as f:
            report = f.read().splitlines()
        check(report[0] == "guest frame 30, presented frame 30", f"capture report {report}")
        check(report[4] == "source: the renderer", f"capture report {report}")
        # The presented picture is the window's 960 x 720, with the FPS counter's box at the top left.
        with open(os.path.join(d, "captures", "screenshot-000.ppm"), "rb") as f:
            w, h, shot = read_ppm(f.read())
        check((w, h) == (960, 720), f"presented screenshot {w}x{h}")
        white = sum(1 for y in range(8, 40) for x in range(8, 200)
                    if shot[(y * w + x) * 3] > 200 and shot[(y * w + x) * 3 + 1] > 200 and shot[(y * w + x) * 3 + 2] > 200)
        check(white > 50, f"no FPS counter text in the presented picture ({white} white pixels)")


for test in [test_textures_interpolation_counter_and_capture, test_unthrottled_blended_frames_under_validation,
             test_screenshot_and_window_lines, test_against_the_x_server, test_keys_reach_the_controller_and_closing_ends_the_run,
             test_signals_stop_the_run_in_order, test_pacing_and_unthrottled]:
    print("==", test.__name__)
    test()
if failures:
    sys.exit(1)
print("all passed")
