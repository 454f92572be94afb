"""Driving the emulated console (scripts/console-vm) from a test.

A run starts scripts/console-vm in a process group of its own, then talks
to qemu's QMP monitor over its UNIX socket: waits for the "orvo-vm:" lines
the guest prints on the serial log, takes screendumps and turns them back
into the guest's RGB565 pixels, sends the console's buttons as PS/2 keys,
and after the machine has stopped reads what the guest wrote on the card.

Every wait is bounded; the group is ended on every way out (the script
itself ends qemu cleanly, so that the WAV header is written).
"""

import json
import math
import os
import signal
import socket
import struct
import subprocess
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(REPO, "scripts", "console-vm")

# The console's buttons as qemu's key names (qcodes); qemu's PS/2 keyboard
# gives the guest the same key codes the console's keys give.
BUTTON_QCODE = {
    "up": "up", "down": "down", "left": "left", "right": "right",
    "a": "ctrl", "b": "alt", "x": "spc", "y": "shift",
    "l": "tab", "r": "backspace", "start": "ret", "select": "esc",
}
# The Linux key code each of those qcodes arrives as (linux/input-event-codes.h).
QCODE_KEYCODE = {
    "up": 103, "down": 108, "left": 105, "right": 106, "ctrl": 29, "alt": 56,
    "spc": 57, "shift": 42, "tab": 15, "backspace": 14, "ret": 28, "esc": 1,
}

WIDTH, HEIGHT = 320, 240


class VmError(Exception):
    pass


class ConsoleVm:
    """One run of the emulated console. Use as a context manager."""

    def __init__(self, work, args, cores=None, timeout=120):
        self.work = os.path.abspath(work)
        self.serial = os.path.join(self.work, "serial.log")
        self.qmp_path = os.path.join(self.work, "qmp.sock")
        self.wav = os.path.join(self.work, "sound.wav")
        self.card = os.path.join(self.work, "card.img")
        self.timeout = timeout
        cmd = [SCRIPT, "--work", self.work, "--timeout", str(timeout)] + list(args)
        if cores:
            cmd = ["taskset", "-c", cores] + cmd
        for stale in (self.serial, self.qmp_path):
            if os.path.exists(stale):
                os.unlink(stale)
        self.started = time.monotonic()
        self.qemu_started = None
        self.proc = subprocess.Popen(cmd, start_new_session=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.sock = None
        self.buf = b""
        self.status = None
        self.output = b""
        self.ended = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # {==== the serial log

    def serial_text(self):
        try:
            with open(self.serial, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_serial(self, marker, timeout=30.0):
        """Waits for a line starting with MARKER; returns the line."""
        limit = time.monotonic() + timeout
        while time.monotonic() < limit:
            for line in self.serial_text().splitlines():
                if line.startswith(marker):
                    return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.01)
        raise VmError("no line %r on the serial log within %.0f s; it ends:\n%s"
                      % (marker, timeout, "\n".join(self.serial_text().splitlines()[-15:])))

    # }==== {==== the monitor

    def connect(self, timeout=60.0):
        """Connects to QMP once qemu has made its socket."""
        limit = time.monotonic() + timeout
        while time.monotonic() < limit:
            if os.path.exists(self.qmp_path):
                try:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.settimeout(10.0)
                    s.connect(self.qmp_path)
                    self.sock = s
                    break
                except OSError:
                    s.close()
            if self.proc.poll() is not None:
                raise VmError("console-vm ended before qemu's monitor came up:\n"
                              + self.proc.stdout.read().decode("utf-8", "replace"))
            time.sleep(0.01)
        if self.sock is None:
            raise VmError("no QMP socket within %.0f s" % timeout)
        self.qemu_started = time.monotonic()
        self._read_message()   # the greeting
        self.command("qmp_capabilities")

    def _read_message(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise VmError("the monitor closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._read_message()
            if "event" in reply:
                continue
            if "error" in reply:
                raise VmError("%s: %s" % (name, reply["error"]))
            return reply.get("return")

    # }==== {==== the screen

    def screen565(self):
        """The guest's screen as 320x240 RGB565 values, row by row.

        screendump widens each 565 value by copying its top bits into the
        low ones, so the value comes back exactly from the top bits."""
        path = os.path.join(self.work, "screendump.ppm")
        if os.path.exists(path):
            os.unlink(path)
        self.command("screendump", filename=path)
        width, height, rgb = read_ppm(path)
        if (width, height) != (WIDTH, HEIGHT):
            raise VmError("the screen is %dx%d, not %dx%d" % (width, height, WIDTH, HEIGHT))
        return rgb_to_565(rgb)

    # }==== {==== keys

    def press(self, button, hold_ms=None):
        """A button pressed and let go; send-key holds a key only 10 ms, so a
        longer hold goes through input-send-event."""
        qcode = BUTTON_QCODE.get(button, button)
        if hold_ms is None:
            self.command("send-key", keys=[{"type": "qcode", "data": qcode}])
            return
        self.key_event(qcode, True)
        time.sleep(hold_ms / 1000.0)
        self.key_event(qcode, False)

    def key_event(self, qcode, down):
        self.command("input-send-event", events=[
            {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": qcode}}}])

    # }==== {==== the end

    def wait_end(self, timeout=None):
        """Waits for console-vm (and so qemu) to end; returns its status."""
        limit = self.timeout + 30 if timeout is None else timeout
        try:
            out, _ = self.proc.communicate(timeout=limit)
            self.output = out
        except subprocess.TimeoutExpired:
            self._kill()
            raise VmError("console-vm did not end within %.0f s" % limit)
        self.ended = time.monotonic()
        self.status = self.proc.returncode
        return self.status

    def _kill(self):
        if self.proc.poll() is None:
            for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(timeout=wait)
                    break
                except subprocess.TimeoutExpired:
                    pass

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        self._kill()
        if self.proc.stdout:
            self.proc.stdout.close()

    def card_read(self, path):
        """A file the guest left on the card (after the machine stopped);
        None when it is not there."""
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        r = subprocess.run(["mcopy", "-i", self.card, "-n", "::" + path, "-"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, timeout=30)
        return r.stdout if r.returncode == 0 else None


class Checks:
    """Named checks, each printed as it is made; the closing line counts them."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        print("%s: %s%s" % ("PASS" if ok else "FAIL", name, (" (" + detail + ")") if detail else ""))
        if ok:
            self.passed += 1
        else:
            self.failed += 1


def read_ppm(path):
    """A binary PPM (P6, maximum 255): width, height and its RGB bytes."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise VmError("%s is not an 8-bit binary PPM" % path)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:pos + width * height * 3]


def rgb_to_565(rgb):
    out = []
    for i in range(0, len(rgb), 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        out.append(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
    return out


def widen_565(v):
    """The 8-bit colour qemu shows for an RGB565 value (top bits copied down)."""
    r, g, b = (v >> 11) & 31, (v >> 5) & 63, v & 31
    return (r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)


def read_events(data):
    """evdev events of a 32-bit guest (struct timeval of two 32-bit fields):
    (seconds, microseconds, type, code, value) each."""
    return [struct.unpack_from("<IIHHi", data, i) for i in range(0, len(data) - 15, 16)]


def read_wav(path):
    """A 16-bit PCM WAV file: rate, channels and its samples (interleaved)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise VmError("%s is not a WAV file" % path)
    pos, rate, channels, samples = 12, None, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if fmt != 1 or bits != 16:
                raise VmError("%s is not 16-bit PCM" % path)
        elif tag == b"data":
            if size == 0:
                raise VmError("%s has an empty data chunk (qemu was not stopped cleanly?)" % path)
            samples = struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2])
        pos += 8 + size + (size & 1)
    if samples is None:
        raise VmError("%s has no data chunk" % path)
    return rate, channels, samples


def trim_silence(samples, channels):
    """SAMPLES without the all-zero frames at either end."""
    frames = len(samples) // channels
    first = 0
    while first < frames and not any(samples[first * channels:(first + 1) * channels]):
        first += 1
    last = frames
    while last > first and not any(samples[(last - 1) * channels:last * channels]):
        last -= 1
    return samples[first * channels:last * channels]


def snr_db(recording, played, channels, start=0, near=None, search=256, threshold=64):
    """The signal-to-noise ratio of PLAYED inside RECORDING from frame START
    on, aligned at frame NEAR of the recording (else where the first loud
    samples of both meet), then by the least error within SEARCH frames
    either way; (dB or None, frame offset)."""
    def first_loud(x, begin):
        for i in range(begin, len(x)):
            if abs(x[i]) >= threshold:
                return i // channels
        return None
    r0, p0 = first_loud(recording, start * channels), first_loud(played, 0)
    if p0 is None:
        return None, None
    if near is not None:
        r0 = near + p0
    if r0 is None:
        return None, None
    window = min(4096, len(played) // channels - p0) * channels
    best = None
    for d in range(-search, search + 1):
        at = (r0 - p0 + d) * channels
        if at < 0 or at + p0 * channels + window > len(recording):
            continue
        err = sum((recording[at + p0 * channels + i] - played[p0 * channels + i]) ** 2
                  for i in range(0, window, 7))
        if best is None or err < best[0]:
            best = (err, at)
    if best is None:
        return None, None
    at = best[1]
    # A recording that ends early counts its missing part as noise.
    signal = sum(v * v for v in played)
    noise = sum(((recording[at + i] if at + i < len(recording) else 0) - v) ** 2
                for i, v in enumerate(played))
    if noise == 0:
        return float("inf"), at // channels
    return 10 * math.log10(signal / noise), at // channels


def exact_prefix(recording, played, channels, start=0):
    """Where PLAYED's first 64 samples appear in RECORDING from frame START
    on, and for how many frames the two agree from there: (frame, frames),
    or (None, 0)."""
    # Tuples both (a WAV file's samples are a tuple, a made signal a list).
    recording, played = tuple(recording), tuple(played)
    head = played[:64]
    for i in range(start * channels, len(recording) - len(head) + 1, channels):
        if recording[i] == head[0] and recording[i:i + len(head)] == head:
            n = 0
            frames = len(played) // channels
            while n < frames and recording[i + n * channels:i + (n + 1) * channels] == \
                    played[n * channels:(n + 1) * channels]:
                n += 1
            return i // channels, n
    return None, 0


def find_exact(recording, played, channels, start=0):
    """The frame offset at which PLAYED appears in RECORDING sample for
    sample (from frame START on), or None."""
    at, n = exact_prefix(recording, played, channels, start)
    return at if at is not None and n == len(played) // channels else None
