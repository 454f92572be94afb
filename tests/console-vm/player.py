#!/usr/bin/env python3
"""The player from the emulated console's card, as gmenu2x starts it.

The program folder (default build-mipsel/dist, scripts/build-target) goes
onto the card as "orvo"; the guest starts ./orvo-player in it through the
shell.

Without --devices the player runs headless there, driven by a VELK_INPUT
script: the first-run screen, the answers to its questions, the main menu,
quit. Checked after the machine stopped: the player ended by itself and
left config.txt and its screenshots on the card (and no current.m3u,
which only a change of the queue writes); with
--host-dist (the host's build/dist) the guest's screenshots equal the
host's headless ones of the same script, pixel for pixel.

With --devices it runs on the console's own devices: the first-run screen
and the main menu read from /dev/fb0 through screendump and compared with
the host's headless screenshots, the buttons sent through the PS/2 keyboard
(evdev), the power slider's push to quit; then, in two more machines (OSS,
and ALSA alone), a library update on the card and a FLAC and an MP3 played
and recorded by qemu, compared with the host's WAV sink (the FLAC sample
for sample, the MP3, whose decoders differ, by its SNR).

  tests/console-vm/player.py [--devices] [--dist DIR] [--host-dist DIR] [--work DIR] [--cores 0,1]
"""

import argparse
import os
import re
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
        def shown(name):
            # The clock on the screen may have moved on to a minute the
            # host's shots do not show: then once more against fresh ones.
            differ = wait_screen(vm, refs[name], timeout=30)
            if differ:
                late = host_shots(opts.host_dist, work, "late")
                refs[name].append(png_565(late[name], work, "host-late-" + name))
                differ = wait_screen(vm, refs[name], timeout=15)
            return differ
        differ = shown("first-run")
        first_s = time.monotonic() - started
        checks.check("the framebuffer shows the host's first-run screen", differ == 0,
                     "%d pixels differ at best; shown %.1f s after the start" % (differ, first_s))
        for button, pause in (("a", 0.5), ("down", 0.3), ("a", 0.6)):
            vm.press(button)
            time.sleep(pause)
        differ = shown("main-menu")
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


TRACKS = ("a.flac", "b.mp3")
# Each track to its end, then quit. The quit waits 1.5 s: "ended" comes
# while the device still holds the last periods, and the ALSA back-end's
# close drops them (with a quit 200 ms after "ended" the last 511 to 1227
# frames never reached the recording; OSS's close plays them out).
PLAY_INPUT = """0 wait ended 30000
1500 press 0x100
"""


def make_music(music):
    """Two different 3 s tunes at 44.1 kHz stereo, one FLAC (lossless), one
    MP3; returns each track's frames from its first sound to its end."""
    os.makedirs(music, exist_ok=True)
    lengths = {}
    for track, left, right in (("a.flac", "440", "660"), ("b.mp3", "330", "495")):
        tmp = os.path.join(music, "t.wav")
        # Repeatable (no random dither): the same fixture every run.
        subprocess.run(["sox", "-R", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", tmp, "synth", "3",
                        "sine", left, "sine", right, "fade", "0.05", "3", "0.2", "vol", "0.6"],
                       check=True, timeout=60)
        if track.endswith(".flac"):
            subprocess.run(["flac", "-s", "-f", "-o", os.path.join(music, track), tmp], check=True, timeout=60)
        else:
            subprocess.run(["lame", "--quiet", "-b", "192", tmp, os.path.join(music, track)],
                           check=True, timeout=60)
        lengths[track] = len(cvm.trim_silence(cvm.read_wav(tmp)[2], 2)) // 2
        os.unlink(tmp)
    return lengths


# A library update from the main menu (its eighth entry), then quit. The
# presses begin late: the player reads its 16 MB font from the card first,
# and presses before its menu is up would be lost.
UPDATE_INPUT = "".join("%d press 0x10\n" % (6000 + 300 * i) for i in range(7)) + """8400 press 0x2000
8500 wait scanned 60000
8700 press 0x100
"""


def playing_config(config):
    """The first run's settings with full volume (the software volume then
    leaves the samples alone), tracks in order, the display kept on, the
    library on the card's music folder."""
    text = config.decode()
    for tag, value in (("vol", "100"), ("playback_order", "normal"), ("display_off_timeout", "0"),
                       ("library_path", "/card/Music")):
        text = re.sub("<%s>[^<]*</%s>" % (tag, tag), "<%s>%s</%s>" % (tag, value, tag), text)
    return text


def host_wavs(host_dist, work, config, music):
    """Each track played by the host's headless build into its WAV sink."""
    prog = os.path.join(work, "host-play")
    if os.path.isdir(prog):
        shutil.rmtree(prog)
    shutil.copytree(host_dist, prog, symlinks=True)
    with open(os.path.join(prog, "config.txt"), "w") as f:
        f.write(config)
    script = os.path.join(work, "host-play-input.txt")
    with open(script, "w") as f:
        f.write(PLAY_INPUT)
    out = {}
    for track in TRACKS:
        wav = os.path.join(work, "host-" + track + ".wav")
        env = dict(os.environ, VELK_INPUT=script, VELK_VIDEO="headless", VELK_AUDIO="wav:" + wav,
                   ORVO_LYRICS_HOST="127.0.0.1:9")
        subprocess.run(["./orvo-player", os.path.join(music, track)], cwd=prog, env=env, timeout=120,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out[track] = cvm.read_wav(wav)[2]
    return out


def sound_run(opts, work, config, checks, oss):
    """Both tracks played by the player on the guest's sound device (OSS, or
    ALSA alone with --no-oss), recorded by qemu, compared with the host's."""
    name = "OSS" if oss else "ALSA"
    card = os.path.join(work, "card-" + name)
    if os.path.isdir(card):
        shutil.rmtree(card)
    lengths = make_music(os.path.join(card, "Music"))
    with open(os.path.join(card, "input.txt"), "w") as f:
        f.write(PLAY_INPUT)
    with open(os.path.join(card, "update.txt"), "w") as f:
        f.write(UPDATE_INPUT)
    prog = os.path.join(work, "prog-" + name)
    if os.path.isdir(prog):
        shutil.rmtree(prog)
    shutil.copytree(opts.dist, prog, symlinks=True)
    with open(os.path.join(prog, "config.txt"), "w") as f:
        f.write(config)
    host = host_wavs(opts.host_dist, work, config, os.path.join(card, "Music"))
    command = "; ".join(["VELK_INPUT=/card/update.txt ./orvo-player || exit $?"] +
                        ["./orvo-player /card/Music/%s || exit $?" % t for t in TRACKS])
    args = ["--dist", prog, "--folder", "orvo", "--add", card, "--card-mb", "128",
            "--env", "VELK_INPUT=/card/input.txt", "--env", "ORVO_LYRICS_HOST=127.0.0.1:9",
            "--env", "VELK_AUDIO=" + name.lower()]
    if not oss:
        args.append("--no-oss")
    with cvm.ConsoleVm(os.path.join(work, "vm-" + name), args + ["--", command],
                       cores=opts.cores, timeout=300) as vm:
        vm.connect()
        exit_line = vm.wait_serial("orvo-vm: exit", timeout=240)
        status = vm.wait_end()
        machine_s = vm.ended - vm.qemu_started
    checks.check("the player played both tracks through %s and quit" % name,
                 exit_line == "orvo-vm: exit 0" and status == 0, exit_line)
    rate, channels, recorded = cvm.read_wav(vm.wav)
    start = 0
    for track in TRACKS:
        # The host's sink from the track's first sound to its end (the
        # sink goes on until the quit).
        played = cvm.trim_silence(host[track], 2)[:lengths[track] * 2]
        at, agree = cvm.exact_prefix(recorded, played, 2, start)
        frames = len(played) // 2
        if track.endswith(".flac"):
            checks.check("%s through %s equals the host's WAV sink sample for sample" % (track, name),
                         agree == frames, "%d of %d frames agree from frame %s of the recording"
                         % (agree, frames, at))
        else:
            snr, at = cvm.snr_db(recorded, played, 2, start, near=at)
            checks.check("%s through %s: 80 dB or more against the host's WAV sink" % (track, name),
                         agree == frames or (snr is not None and snr >= 80),
                         "%d of %d frames exact; SNR %s dB at frame %s"
                         % (agree, frames, "%.1f" % snr if snr is not None else "none", at))
        if at is not None:
            start = at + agree
    playlist = vm.card_read("/orvo/current.m3u") or b""
    checks.check("current.m3u on the card lists both tracks",
                 all(("/card/Music/" + t).encode() in playlist for t in TRACKS), repr(playlist))
    db = vm.card_read("/orvo/library.db")
    urls = ""
    if db:
        path = os.path.join(work, "library-%s.db" % name)
        with open(path, "wb") as f:
            f.write(db)
        urls = subprocess.run(["sqlite3", path, "select * from orvop_urls"], stdout=subprocess.PIPE,
                              timeout=30, check=False).stdout.decode("utf-8", "replace")
    checks.check("the library update on the card found both tracks",
                 all("/card/Music/" + t in urls for t in TRACKS), urls.strip().replace("\n", "; "))
    print(vm.serial_text().split("orvo-vm: start", 1)[-1].split("orvo-vm: exit", 1)[0].strip())
    print("figures: the %s run's machine took %.2f s on cores %s" % (name, machine_s, opts.cores))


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
        if config:
            for oss in (True, False):
                sound_run(opts, work, playing_config(config), checks, oss)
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
    # Nothing was queued: the queue was never changed, so no current.m3u
    # is written (the sound runs below write one and read it back).
    playlist = vm.card_read("/orvo/current.m3u")
    checks.check("no current.m3u made by a run that queued nothing", playlist is None,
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
