#!/usr/bin/env python3
"""The emulated console's own devices, end to end, without the player.

A program folder made here ("smoke") holds a busybox script, a known
screen (every RGB565 value once), a stereo 16-bit noise at 44.1 kHz and
ossplay (a tiny static mipsel program that sets the OSS format). On the
guest the script writes the screen into /dev/fb0, reads /dev/input/event0
while the console's twelve buttons and one held button are sent, plays the
noise through /dev/dsp, and writes a file on the card. Checked here:
  - the screendump equals the written screen exactly (as RGB565);
  - each button arrives as its key code, the held one with the hold's length;
  - the WAV recording holds the played noise sample for sample;
  - the file is on the card after the machine stopped.
Prints the boot time and the whole run's time.

  tests/console-vm/smoke.py [--work DIR] [--cores 0,1] [--sound es1370|ac97]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_vm as cvm  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100
NOISE_FRAMES = RATE          # one second
HOLD_MS = 300
EVENT_SIZE = 16

GUEST_SCRIPT = r"""#!/bin/sh
# The emulated console's devices, one after the other (tests/console-vm/smoke.py).
dd if=screen.raw of=/dev/fb0 bs=640 count=240 2>/dev/null || echo "orvo-vm: fb0 write failed"
echo "orvo-vm: screen"
# The device is open and the file there before the marker: the background
# reader's own redirection happens whenever it gets to run.
exec 3</dev/input/event0
: >/tmp/events.bin
cat <&3 >>/tmp/events.bin &
reader=$!
echo "orvo-vm: keys"
i=0
while [ "$(stat -c %s /tmp/events.bin)" -lt {events_bytes} ] && [ $i -lt 200 ]; do
  sleep 0.05
  i=$((i + 1))
done
kill $reader
exec 3<&-
cp /tmp/events.bin events.bin
echo "orvo-vm: sound"
./ossplay {rate} 2 noise.raw
echo "card written $(cut -d' ' -f1 /proc/uptime)" > written.txt
echo "orvo-vm: smoke done"
"""


def screen_pattern():
    """Every RGB565 value once (and the first 11264 again), scattered."""
    return [(i * 40503) & 0xFFFF for i in range(cvm.WIDTH * cvm.HEIGHT)]


def noise():
    """Stereo 16-bit noise, different on each side, never silent at the start."""
    x = 12345
    out = []
    for _ in range(NOISE_FRAMES * 2):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(((x >> 8) % 24001) - 12000)
    out[0] = 9999
    return out


def build_ossplay(dest):
    cc = os.environ.get("ORVO_MIPSEL_CC", "mipsel-linux-gnu-gcc")
    subprocess.run([cc, "-Wall", "-Wextra", "-O2", "-march=mips32", "-static", "-o", dest,
                    os.path.join(HERE, "ossplay.c")], check=True, timeout=120)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(cvm.REPO, "build-vm", "smoke"))
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--sound", default="es1370")
    opts = ap.parse_args()

    work = os.path.abspath(opts.work)
    folder = os.path.join(work, "folder")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    pattern = screen_pattern()
    with open(os.path.join(folder, "screen.raw"), "wb") as f:
        f.write(struct.pack("<%dH" % len(pattern), *pattern))
    played = noise()
    with open(os.path.join(folder, "noise.raw"), "wb") as f:
        f.write(struct.pack("<%dh" % len(played), *played))
    buttons = list(cvm.BUTTON_QCODE)
    # Each press: a scan code, the key and a sync, down and up.
    events_bytes = (len(buttons) + 1) * 6 * EVENT_SIZE
    with open(os.path.join(folder, "smoke.sh"), "w") as f:
        f.write(GUEST_SCRIPT.replace("{events_bytes}", str(events_bytes)).replace("{rate}", str(RATE)))
    build_ossplay(os.path.join(folder, "ossplay"))

    checks = cvm.Checks()
    args = ["--dist", folder, "--folder", "smoke", "--sound", opts.sound, "--rate", str(RATE),
            "--no-system-libs", "--", "sh ./smoke.sh"]
    with cvm.ConsoleVm(work, args, cores=opts.cores, timeout=120) as vm:
        vm.connect()
        ready = vm.wait_serial("orvo-vm: ready")
        boot_s = time.monotonic() - vm.qemu_started
        guest_uptime = ready.split()[-1]

        vm.wait_serial("orvo-vm: screen")
        shown = vm.screen565()
        wrong = sum(1 for a, b in zip(shown, pattern) if a != b)
        checks.check("screen equals the written RGB565 picture", wrong == 0,
                     "%d of %d pixels differ" % (wrong, len(pattern)))

        vm.wait_serial("orvo-vm: keys")
        for b in buttons:
            vm.press(b)
            time.sleep(0.02)
        vm.press("a", hold_ms=HOLD_MS)

        vm.wait_serial("orvo-vm: smoke done", timeout=60)
        status = vm.wait_end()
        run_s = vm.ended - vm.started
        prep_s = vm.qemu_started - vm.started
        machine_s = vm.ended - vm.qemu_started

    checks.check("the run ended by the guest's poweroff", status == 0, "status %d" % status)

    events = cvm.read_events(vm.card_read("/smoke/events.bin") or b"")
    keys = [(s, us, code, value) for s, us, typ, code, value in events if typ == 1]
    downs = [code for s, us, code, value in keys if value == 1]
    want = [cvm.QCODE_KEYCODE[cvm.BUTTON_QCODE[b]] for b in buttons] + [29]
    checks.check("each button arrives as its key code", downs == want,
                 "got %s, want %s" % (downs, want))
    ups = [code for s, us, code, value in keys if value == 0]
    checks.check("each button is let go", ups == want, "got %s" % ups)
    held = [(s * 1000000 + us, value) for s, us, code, value in keys if code == 29][-2:]
    if len(held) == 2 and held[0][1] == 1 and held[1][1] == 0:
        hold = (held[1][0] - held[0][0]) / 1000.0
        checks.check("a held button stays down as long as it is held",
                     HOLD_MS - 50 <= hold <= HOLD_MS + 200, "%.0f ms for %d ms" % (hold, HOLD_MS))
    else:
        checks.check("a held button stays down as long as it is held", False, "no down and up seen")

    try:
        rate, channels, recorded = cvm.read_wav(vm.wav)
        at = cvm.find_exact(recorded, played, 2) if (rate, channels) == (RATE, 2) else None
        checks.check("the recording holds the played noise sample for sample", at is not None,
                     "%d Hz, %d channels, %d frames recorded; at frame %s"
                     % (rate, channels, len(recorded) // max(channels, 1), at))
    except cvm.VmError as e:
        checks.check("the recording holds the played noise sample for sample", False, str(e))

    written = vm.card_read("/smoke/written.txt")
    checks.check("the guest's file is on the card after the stop",
                 written is not None and written.startswith(b"card written"), repr(written))

    print("figures on cores %s: root and card made in %.2f s; qemu's start to the program's "
          "start %.2f s (guest uptime %s s); the machine's whole run %.2f s; all %.2f s"
          % (opts.cores, prep_s, boot_s, guest_uptime, machine_s, run_s))
    print("smoke: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
