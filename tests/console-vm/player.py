#!/usr/bin/env python3
"""The player from the emulated console's card, as gmenu2x starts it.

The program folder (default build-mipsel/dist, scripts/build-target) goes
onto the card as "orvo"; the guest starts ./orvo-player in it through the
shell. Until the console's own screen, sound and key back-ends are in the
build, the player runs headless there, driven by a VELK_INPUT script: the
first-run screen, the answers to its questions, the main menu, quit. Checked
after the machine stopped: the player started from its folder, ended by
itself, and left config.txt, current.m3u and its screenshots on the card;
with --host-dist (the host's build/dist) the guest's screenshots are also
compared with the host's headless ones of the same script, pixel for pixel.

  tests/console-vm/player.py [--dist DIR] [--host-dist DIR] [--work DIR] [--cores 0,1]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_vm as cvm  # noqa: E402

# The first run: the language question (A), "No" to the library question
# (down, A), the main menu, quit (SELECT's bit).
INPUT = """1500 shot first-run
1800 press 0x2000
2300 press 0x10
2600 press 0x2000
3200 shot main-menu
3500 press 0x100
"""
SHOTS = ("first-run", "main-menu")
ENV = {"VELK_VIDEO": "headless", "VELK_AUDIO": "null", "VELK_BATTERY": "80",
       "ORVO_LYRICS_HOST": "127.0.0.1:9"}


def host_shots(host_dist, work, tag):
    """The same script on the host's headless build: NAME -> PNG bytes."""
    prog = os.path.join(work, "host-prog")
    if os.path.isdir(prog):
        shutil.rmtree(prog)
    shutil.copytree(host_dist, prog, symlinks=True)
    shots = os.path.join(work, "host-shots-" + tag)
    os.makedirs(shots, exist_ok=True)
    script = os.path.join(work, "host-input.txt")
    with open(script, "w") as f:
        f.write(INPUT)
    env = dict(os.environ, VELK_INPUT=script, VELK_SHOTS=shots, **ENV)
    subprocess.run(["./orvo-player"], cwd=prog, env=env, timeout=120, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = {}
    for name in SHOTS:
        with open(os.path.join(shots, name + ".png"), "rb") as f:
            out[name] = f.read()
    return out


def png_pixels(data, work, name):
    """A PNG's pixels as a PPM's bytes (through ImageMagick's convert)."""
    src = os.path.join(work, name + ".png")
    dst = os.path.join(work, name + ".ppm")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run(["convert", src, dst], check=True, timeout=60)
    return cvm.read_ppm(dst)


def png_565(data, work, name):
    """A PNG screenshot as RGB565 values."""
    return cvm.rgb_to_565(png_pixels(data, work, name)[2])


def wait_screen(vm, refs, timeout=60.0):
    """Takes screendumps until one equals one of REFS (RGB565 lists);
    returns the fewest pixels any screendump differed by (0: shown)."""
    limit = time.monotonic() + timeout
    best = cvm.WIDTH * cvm.HEIGHT
    while time.monotonic() < limit:
        shown = vm.screen565()
        for ref in refs:
            best = min(best, sum(1 for a, b in zip(shown, ref) if a != b))
        if best == 0:
            return 0
        time.sleep(0.2)
    return best


def devices_run(opts, work, host_before, checks):
    """The player on the console's own devices: its screen read back through
    screendump, its buttons sent as keys, the power slider's push to quit."""
    args = ["--dist", opts.dist, "--folder", "orvo", "--card-mb", "128"]
    for k, v in ENV.items():
        if k not in ("VELK_VIDEO", "VELK_AUDIO"):
            args += ["--env", "%s=%s" % (k, v)]
    args += ["--", "./orvo-player"]
    refs = {}
    with cvm.ConsoleVm(work, args, cores=opts.cores, timeout=300) as vm:
        vm.connect()
        vm.wait_serial("orvo-vm: ready")
        boot_s = time.monotonic() - vm.qemu_started
        vm.wait_serial("orvo-vm: start")
        started = time.monotonic()
        host_after = host_shots(opts.host_dist, work, "after")
        for name in SHOTS:
            refs[name] = [png_565(h[name], work, "host-%s-%s" % (tag, name))
                          for tag, h in (("before", host_before), ("after", host_after))]
        differ = wait_screen(vm, refs["first-run"])
        first_s = time.monotonic() - started
        checks.check("the framebuffer shows the host's first-run screen", differ == 0,
                     "%d pixels differ at best; shown %.1f s after the start" % (differ, first_s))
        for button, pause in (("a", 0.5), ("down", 0.3), ("a", 0.6)):
            vm.press(button)
            time.sleep(pause)
        differ = wait_screen(vm, refs["main-menu"])
        checks.check("after A, down, A through the keyboard the framebuffer shows the host's main menu",
                     differ == 0, "%d pixels differ at best" % differ)
        vm.press("power")
        exit_line = vm.wait_serial("orvo-vm: exit", timeout=60)
        status = vm.wait_end()
        machine_s = vm.ended - vm.qemu_started
    checks.check("a push of the power slider ends the player", exit_line == "orvo-vm: exit 0", exit_line)
    checks.check("the machine stopped by the guest's poweroff", status == 0, "status %d" % status)
    print(vm.serial_text().split("orvo-vm: start", 1)[-1].split("orvo-vm: exit", 1)[0].strip())
    return vm, boot_s, machine_s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dist", default=os.path.join(cvm.REPO, "build-mipsel", "dist"))
    ap.add_argument("--host-dist", default=None)
    ap.add_argument("--work", default=os.path.join(cvm.REPO, "build-vm", "player"))
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--devices", action="store_true",
                    help="the console's own screen, keys and sound instead of headless "
                         "(a build with those back-ends; needs --host-dist)")
    opts = ap.parse_args()
    if opts.devices and not opts.host_dist:
        ap.error("--devices compares with the host's screens: give --host-dist")
    work = os.path.abspath(opts.work)
    os.makedirs(work, exist_ok=True)

    # The input script goes onto the card's root beside the program folder.
    extra = tempfile.mkdtemp(prefix="card-", dir=work)
    with open(os.path.join(extra, "input.txt"), "w") as f:
        f.write(INPUT)
    args = ["--dist", opts.dist, "--folder", "orvo", "--add", extra, "--card-mb", "128"]
    for k, v in dict(ENV, VELK_INPUT="/card/input.txt", VELK_SHOTS="/card/shots").items():
        args += ["--env", "%s=%s" % (k, v)]
    args += ["--", "./orvo-player"]

    # The screens show the clock: the host's run before and the one after the
    # guest's bracket the minute the guest's shots show.
    host_before = host_shots(opts.host_dist, work, "before") if opts.host_dist else None
    checks = cvm.Checks()
    if opts.devices:
        vm, boot_s, machine_s = devices_run(opts, work, host_before, checks)
        config = vm.card_read("/orvo/config.txt")
        checks.check("config.txt is on the card", config is not None and b"<" in config,
                     "%s bytes" % (len(config) if config else None))
        print("figures on cores %s: qemu's start to the program's start %.2f s; the machine's whole run %.2f s"
              % (opts.cores, boot_s, machine_s))
        print("player: %d passed, %d failed" % (checks.passed, checks.failed))
        return 0 if checks.failed == 0 else 1
    with cvm.ConsoleVm(work, args, cores=opts.cores, timeout=300) as vm:
        vm.connect()
        vm.wait_serial("orvo-vm: ready")
        boot_s = time.monotonic() - vm.qemu_started
        start = vm.wait_serial("orvo-vm: start")
        exit_line = vm.wait_serial("orvo-vm: exit", timeout=240)
        status = vm.wait_end()
        machine_s = vm.ended - vm.qemu_started
    shutil.rmtree(extra)
    checks.check("the player started from its folder and quit by itself",
                 bool(start) and exit_line == "orvo-vm: exit 0", exit_line)
    checks.check("the machine stopped by the guest's poweroff", status == 0, "status %d" % status)
    config = vm.card_read("/orvo/config.txt")
    checks.check("config.txt is on the card", config is not None and b"<" in config,
                 "%s bytes" % (len(config) if config else None))
    playlist = vm.card_read("/orvo/current.m3u")
    checks.check("current.m3u is on the card", playlist is not None,
                 "%s bytes" % (len(playlist) if playlist is not None else None))
    guest = {name: vm.card_read("/shots/%s.png" % name) for name in SHOTS}
    for name in SHOTS:
        checks.check("the guest's %s screenshot is on the card" % name, guest[name] is not None)
    if opts.host_dist:
        host_after = host_shots(opts.host_dist, work, "after")
        for name in SHOTS:
            if guest[name] is None:
                continue
            g = png_pixels(guest[name], work, "guest-" + name)
            differ = []
            for tag, host in (("before", host_before), ("after", host_after)):
                h = png_pixels(host[name], work, "host-%s-%s" % (tag, name))
                differ.append(sum(1 for i in range(0, len(g[2]), 3) if g[2][i:i + 3] != h[2][i:i + 3])
                              if g[:2] == h[:2] else len(g[2]) // 3)
            checks.check("the guest's %s equals the host's" % name, min(differ) == 0,
                         "%d pixels differ from the host's shot before, %d from the one after"
                         % tuple(differ))
    print("figures on cores %s: qemu's start to the program's start %.2f s; the machine's whole run %.2f s"
          % (opts.cores, boot_s, machine_s))
    print("player: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
