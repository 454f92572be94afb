"""Runs a mipsel program under the instruction counter (insn_count.c, a
plugin for Debian's dynamically linked qemu-user) and reads its report.

Used by scripts/count-instructions (the command), scripts/check-no-float
(floating point while playing) and bench/console (the player's cost).

The plugin is built here with the host's C compiler against the plugin
header that scripts/install-target-deps takes from Debian's qemu source
package (ORVO_TARGET_ROOT/qemu-plugin/include), into build-mipsel/insn-count/.
"""
import bisect
import os
import signal
import subprocess
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
SOURCE = os.path.join(TOP, 'tools', 'insn-count', 'insn_count.c')
TARGET_ROOT = os.environ.get('ORVO_TARGET_ROOT', '/opt/orvo-mipsel')
HEADER_DIR = os.path.join(TARGET_ROOT, 'qemu-plugin', 'include')
PLUGIN = os.path.join(TOP, 'build-mipsel', 'insn-count', 'insn_count.so')
QEMU = os.environ.get('ORVO_QEMU_PLUGIN_HOST', 'qemu-mipsel')
NM = 'mipsel-linux-gnu-nm'
READELF = 'mipsel-linux-gnu-readelf'


def sysroot():
    return os.environ.get('ORVO_TARGET_SYSROOT', os.path.join(TARGET_ROOT, 'sysroot'))


def build_plugin():
    """The plugin, built when missing or older than its source."""
    header = os.path.join(HEADER_DIR, 'qemu-plugin.h')
    if not os.path.exists(header):
        sys.exit('insn-count: no %s; run scripts/install-target-deps' % header)
    if (os.path.exists(PLUGIN) and os.path.getmtime(PLUGIN) >= os.path.getmtime(SOURCE) and
            os.path.getmtime(PLUGIN) >= os.path.getmtime(header)):
        return PLUGIN
    os.makedirs(os.path.dirname(PLUGIN), exist_ok=True)
    subprocess.run([os.environ.get('CC', 'cc'), '-shared', '-fPIC', '-O2', '-Wall', '-Wextra',
                    '-Werror', '-I', HEADER_DIR, SOURCE, '-o', PLUGIN + '.new'], check=True)
    os.replace(PLUGIN + '.new', PLUGIN)
    return PLUGIN


class Report:
    """The counts of one run: phases (names), seconds (host time of each
    phase), threads (list of
    (insns per phase, fp per phase)), total (insns, fp per phase) and fp
    (list of (file, offset, fp instructions, of them register saves,
    executions per phase, text))."""

    def __init__(self, path):
        self.phases, self.threads, self.fp, self.seconds = [], [], [], []
        self.total = ([], [])
        with open(path) as f:
            for line in f:
                words = line.split()
                if not words:
                    continue
                n = len(self.phases)
                if words[0] == 'phases':
                    self.phases = words[1:]
                elif words[0] == 'usec':
                    self.seconds = [int(w) / 1e6 for w in words[1:]]
                elif words[0] == 'thread':
                    nums = [int(w) for w in words[3:]]
                    self.threads.append((nums[:n], nums[n:]))
                elif words[0] == 'total':
                    nums = [int(w) for w in words[1:]]
                    self.total = (nums[:n], nums[n:])
                elif words[0] == 'fp':
                    execs = [int(w) for w in words[5:5 + n]]
                    self.fp.append((words[1], int(words[2], 16), int(words[3]), int(words[4]),
                                    execs, ' '.join(words[5 + n:])))
        if not self.phases:
            raise ValueError('%s: not a report of the instruction counter' % path)

    def insns(self, phase):
        return self.total[0][phase]

    def fp_count(self, phase):
        return self.total[1][phase]

    def fp_places(self, phase):
        """[(file, function, floating-point instructions executed, of them
        register saves)] in a phase, the most first. Blocks translated twice
        are one place."""
        places = {}
        for file, offset, count, saves, execs, _ in self.fp:
            if execs[phase]:
                key = (file, symbol_at(file, offset))
                n, s = places.get(key, (0, 0))
                places[key] = (n + count * execs[phase], s + saves * execs[phase])
        return sorted(((f, fn, n, s) for (f, fn), (n, s) in places.items()), key=lambda p: -p[2])


_symbols = {}


def _loads(path):
    """The file's loadable segments: (file offset, size in the file, address)."""
    try:
        out = subprocess.run([READELF, '-lW', path], capture_output=True, text=True).stdout
    except OSError:
        return []
    segs = []
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == 'LOAD':
            segs.append((int(parts[1], 16), int(parts[4], 16), int(parts[2], 16)))
    return segs


def symbol_at(path, offset):
    """The function a file offset of a mipsel program or library lies in:
    the nearest symbol at or below its address (the dynamic symbols where
    the file is stripped)."""
    if path not in _symbols:
        table = []
        for args in (['--defined-only'], ['-D', '--defined-only']):
            try:
                out = subprocess.run([NM] + args + [path], capture_output=True, text=True).stdout
            except OSError:
                out = ''
            for line in out.splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[1] in 'tTwW':
                    table.append((int(parts[0], 16), parts[2]))
            if table:
                break
        table.sort()
        _symbols[path] = (table, _loads(path))
    table, loads = _symbols[path]
    addr = offset
    for start, size, vaddr in loads:
        if start <= offset < start + size:
            addr = vaddr + offset - start
            break
    i = bisect.bisect_right(table, (addr, '\uffff')) - 1
    if i < 0:
        return '0x%x' % addr
    return table[i][1] if addr == table[i][0] else '%s+0x%x' % (table[i][1], addr - table[i][0])


def run(argv, report, marks=(), env=None, cwd=None, timeout=None, stdout=None, stderr=None,
        root=None):
    """Runs argv (a mipsel program and its arguments) under the counter;
    the report goes to the file report. Returns the program's status (a
    signal that ended it gives 128 + the signal). A run that outlives
    timeout seconds is ended with its whole process group and gives -1."""
    plugin = build_plugin()
    spec = plugin + ',out=' + report + ''.join(',mark=' + m for m in marks)
    log = report + '.qemu-log'
    cmd = [QEMU, '-L', root or sysroot(), '-d', 'plugin', '-D', log, '-plugin', spec] + list(argv)
    if os.path.exists(report):
        os.unlink(report)
    child = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=stdout, stderr=stderr,
                             start_new_session=True)
    try:
        status = child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        return -1
    return 128 - status if status < 0 else status


PROBE = os.path.join(TOP, 'build-mipsel', 'bin', 'insn-count-probe')
PROBE_THREADS, PROBE_SPIN, PROBE_FP_ADDS, PROBE_FP_SAVES = 4, 1000000, 1000, 500   # probe.c


def self_test(work):
    """Runs the probe (probe.c) under the counter and compares the report
    with the counts the probe is made of: each of its spinning threads on a
    counter of its own, nothing lost while they run at once, the phase
    mark, floating point counted and register saves told apart. Returns a
    list of what is wrong (empty when the counter counts right)."""
    report = os.path.join(work, 'probe.report')
    status = run([PROBE], report, marks=['probe_mark'], root=RUNTIME_ROOT)
    if status != 0 or not os.path.exists(report):
        return ['the probe ended with status %d' % status]
    r = Report(report)
    wrong = []
    spin = 3 * PROBE_SPIN
    spinners = [t for t in r.threads if spin <= t[0][0] <= spin + 100000]
    if len(spinners) != PROBE_THREADS:
        wrong.append('%d threads counted the %d instructions of their loop, not %d: %s' %
                     (len(spinners), spin, PROBE_THREADS, [t[0][0] for t in r.threads]))
    fp = r.fp_count(1)
    saves = sum(s for _, _, _, s in r.fp_places(1))
    if fp != PROBE_FP_ADDS + 2 * PROBE_FP_SAVES or saves != 2 * PROBE_FP_SAVES:
        wrong.append('after the mark: %d floating-point instructions (%d saves), not %d (%d)' %
                     (fp, saves, PROBE_FP_ADDS + 2 * PROBE_FP_SAVES, 2 * PROBE_FP_SAVES))
    return wrong


def format_count(n):
    return '{:,}'.format(n)


# {==== the player under the counter


def music_files(folder, seconds):
    """The same music (tools/make-music) as MP3 at 128 kbit/s, Ogg Vorbis
    at quality 5 and 16-bit FLAC, made once per version of the generator
    and the encoders' settings. Returns {'mp3': path, 'ogg': ..., 'flac': ...}."""
    import hashlib
    maker = os.path.join(TOP, 'tools', 'make-music')
    recipe = hashlib.sha256()
    with open(maker, 'rb') as f:
        recipe.update(f.read())
    recipe.update(b'lame -b 128; oggenc -q 5 -s 5; flac -5; %d s' % seconds)
    stamp = os.path.join(folder, '.made')
    files = {k: os.path.join(folder, 'music.' + k) for k in ('mp3', 'ogg', 'flac')}
    if os.path.exists(stamp) and open(stamp).read() == recipe.hexdigest():
        return files
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, 'music.wav')
    subprocess.run([maker, wav, str(seconds)], check=True)
    subprocess.run(['lame', '--quiet', '-b', '128', '--tt', 'Music', '--ta', 'Orvo', wav,
                    files['mp3']], check=True)
    subprocess.run(['oggenc', '-Q', '-s', '5', '-q', '5', '-t', 'Music', '-a', 'Orvo', wav,
                    '-o', files['ogg']], check=True)
    subprocess.run(['flac', '-s', '-f', '-5', '-T', 'TITLE=Music', '-T', 'ARTIST=Orvo', wav,
                    '-o', files['flac']], check=True)
    os.unlink(wav)
    with open(stamp, 'w') as f:
        f.write(recipe.hexdigest())
    return files


def _id3v2(title, artist, album, genre, year):
    """An ID3v2.3 tag with the five text frames, Latin-1."""
    import struct
    frames = b''
    for fid, text in (('TIT2', title), ('TPE1', artist), ('TALB', album), ('TCON', genre),
                      ('TYER', year)):
        body = b'\x00' + text.encode('latin-1')
        frames += fid.encode() + struct.pack('>I', len(body)) + b'\x00\x00' + body
    size = len(frames)
    syncsafe = bytes(((size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f))
    return b'ID3\x03\x00\x00' + syncsafe + frames


def tagged_library(folder, tracks):
    """A library folder of tracks tagged MP3 files (a multiple of 100):
    artists of 10 albums of 10 tracks, each the same half second of audio
    (sox, lame) under its own tag, in folder/Artist NN/Album N/. Made once:
    a complete folder is marked by a stamp. The memory run of
    scripts/target-runs and bench/library/bench-library-console use it."""
    import shutil
    stamp = os.path.join(folder, '.complete')
    if os.path.exists(stamp):
        return
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    wav, mp3 = os.path.join(folder, 'short.wav'), os.path.join(folder, 'short.mp3')
    subprocess.run(['sox', '-R', '-D', '-n', '-r', '44100', '-c', '2', '-b', '16', wav,
                    'synth', '0.5', 'sine', '500'], check=True)
    subprocess.run(['lame', '--quiet', '-b', '64', wav, mp3], check=True)
    with open(mp3, 'rb') as f:
        audio = f.read()
    os.unlink(wav)
    os.unlink(mp3)
    n = 0
    for artist in range(tracks // 100):
        for album in range(10):
            d = os.path.join(folder, 'Artist %02d' % artist, 'Album %d' % album)
            os.makedirs(d)
            for track in range(10):
                tag = _id3v2('Track %05d' % n, 'Artist %02d' % artist,
                             'Album %02d-%d' % (artist, album), 'Genre %d' % (artist % 7),
                             str(1970 + artist % 50))
                with open(os.path.join(d, '%02d Track %05d.mp3' % (track, n)), 'wb') as f:
                    f.write(tag + audio)
                n += 1
    open(stamp, 'w').close()


PLAYER_MARKS = ('main_loop_pass', 'main_stop')   # start-up | main loop | shutdown
QUIT_KEY = '0x100'
# What a program folder needs besides itself on the console: the C and C++
# run-time of the cross tool chain.
RUNTIME_ROOT = '/usr/mipsel-linux-gnu'


def player_config(display_off_timeout=0):
    return ('<?xml version="1.0" encoding="UTF-8"?>\r\n<cfg version="0.1">\r\n'
            '\t<lang>en</lang>\r\n\t<vol>30</vol>\r\n'
            '\t<display_off_timeout>%d</display_off_timeout>\r\n</cfg>\r\n' % display_off_timeout)


def copy_program(dist, prog):
    """A fresh copy of a program folder (the font linked, not copied), with
    none of the state a run leaves."""
    import shutil
    if os.path.exists(prog):
        shutil.rmtree(prog)
    os.makedirs(prog)
    for name in os.listdir(dist):
        if name in ('config.txt', 'library.db', 'current.m3u', 'resume.txt', '_tmp'):
            continue
        src = os.path.join(dist, name)
        if name.endswith('.ttf'):
            os.symlink(src, os.path.join(prog, name))
        elif os.path.isdir(src):
            shutil.copytree(src, os.path.join(prog, name), symlinks=True)
        else:
            shutil.copy2(src, os.path.join(prog, name))


def run_player(prog, report, args, quit_ms, display_off_timeout=0, wav=None,
               root=RUNTIME_ROOT, log=None, timeout=600):
    """Runs ./orvo-player in the program folder prog headless under the
    counter, marked into start-up, main loop and shutdown, with the quit
    key quit_ms after it started (start-up under the counter takes a few
    seconds: the report has each phase's real length). Audio goes to the
    WAV file wav, or nowhere. Returns the player's status."""
    with open(os.path.join(prog, 'config.txt'), 'w') as f:
        f.write(player_config(display_off_timeout))
    script = report + '.input'
    with open(script, 'w') as f:
        f.write('%d press %s\n' % (quit_ms, QUIT_KEY))
        if display_off_timeout:
            # The first key only wakes a display that went off.
            f.write('%d press %s\n' % (quit_ms + 500, QUIT_KEY))
    env = dict(os.environ, VELK_VIDEO='headless', VELK_INPUT=script,
               VELK_AUDIO='wav:' + wav if wav else 'null', ORVO_UPDATE_HOST='127.0.0.1:9')
    with open(log or os.devnull, 'w') as err:
        return run(['./orvo-player'] + list(args), report, marks=PLAYER_MARKS, env=env, cwd=prog,
                   timeout=timeout, stdout=err, stderr=err, root=root)

# }====
