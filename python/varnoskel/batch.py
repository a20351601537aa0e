"""Click detection, or repair, over many files on a Dask cluster, one task per file.

    python3 -m varnoskel.batch --output clicks.csv archive/            # a folder
    python3 -m varnoskel.batch -o clicks.csv "archive/**/*.flac"       # a glob
    python3 -m varnoskel.batch -o clicks.csv --list files.txt --workers 8
    python3 -m varnoskel.batch -o clicks.csv --scheduler tcp://host:8786 archive/
    python3 -m varnoskel.batch repair --output-dir repaired/ archive/  # a mirrored tree

Each task runs `varnoskel detect --format csv --jobs 1` on one file, so every
file is analysed exactly as the command analyses it alone. The results table
has the command's columns (whatever its header says) followed by the file's
size in bytes and modification time. Each file's result is kept in a cache
folder under a name made from the file's path, size and modification time,
the detection options and a fingerprint of the command and its library, and
written under a temporary name that is renamed once complete; a rerun
analyses only the files whose result is missing or out of date. Files that
fail go to a failures table (file, error, exit status) and make the run end
with status 1. A files table lists every file once (file, size, mtime,
clicks, status), so that a file without clicks is told apart from one not
analysed.

In `repair` mode each task runs `varnoskel repair --jobs 1` on one file
into the same place under --output-dir that the file has under the folder
that holds every file (a mirrored tree); the results table is then the
repair's reports (its --report columns), and the cache and failures as
above (a repaired file that has gone is repaired again).

A task that gives no result within --task-timeout seconds (default: 60 s
plus 20 times the file's duration, read from WAV and FLAC headers and
bounded by the file's size for other formats) has its command killed and
is a failure. A command killed by a signal (the out-of-memory killer, a
plug-in that crashes) is tried again like a task whose worker died; the
command dies with the worker that runs it.

The task function needs nothing but the standard library on the workers (it
travels by value), but every worker must reach the files and the command at
the same paths as this process.
"""

import argparse
import csv
import datetime
import glob
import hashlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

EXIT_FAILURES = 1
EXIT_USAGE = 2

# The columns the batch adds after the command's own.
ADDED_COLUMNS = ["size", "mtime"]
FAILURE_COLUMNS = ["file", "error", "exit_status"]
FILE_COLUMNS = ["file", "size", "mtime", "clicks", "status"]

# Tries of a task whose command a signal killed, as the scheduler's
# distributed.scheduler.allowed-failures tries a task whose worker died.
SIGNAL_RETRIES = 3

# The default time limit of a task: a floor for starting up, and a multiple
# of the file's duration far beyond any method's speed.
TIMEOUT_FLOOR_SECONDS = 60.0
TIMEOUT_DURATIONS = 20.0
# The lowest bit rate of the compressed formats the command reads: a file
# of a format whose header the batch does not read lasts at most this long.
LOWEST_BITS_PER_SECOND = 32000

# Options of `varnoskel detect` that the batch passes on, as (flag, help).
DETECTION_OPTIONS = [
    ("--method", "detection method, by id or name (plug-in methods too)"),
    ("--param", "NAME=VALUE, may be repeated"),
    ("--threshold", "short for --param Threshold=VALUE"),
    ("--detection", "short for --param Detection=VALUE"),
    ("--width", "short for --param 'Detection Width=VALUE'"),
    ("--block", "samples per channel handed to the library at a time"),
    ("--start", "timeline position of each file's first sample"),
]


class UsageError(Exception):
    """A problem with the command line or the setup; nothing was analysed."""


# ---- Finding the files and the command ------------------------------------


def collect_files(sources, lists):
    """The files to analyse, in order and each once: every path of each list
    file (one a line, blank lines and lines starting with '#' skipped, relative
    paths taken from the list's folder), then each source: a folder (every
    regular file below it, in name order), a glob pattern (matches in name
    order, '**' reaching into subfolders) or a file."""
    found = []
    for listing in lists:
        try:
            lines = Path(listing).read_text(encoding="utf-8").splitlines()
        except OSError as error:
            raise UsageError(f"cannot read the list {listing}: {error.strerror}") from None
        folder = os.path.dirname(listing)
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                found.append(line if os.path.isabs(line) else os.path.join(folder, line))
    for source in sources:
        if os.path.isdir(source):
            for root, folders, names in os.walk(source):
                folders.sort()
                found.extend(os.path.join(root, name) for name in sorted(names)
                             if os.path.isfile(os.path.join(root, name)))
        elif glob.has_magic(source):
            matches = sorted(path for path in glob.glob(source, recursive=True) if os.path.isfile(path))
            if not matches:
                raise UsageError(f"no file matches {source}")
            found.extend(matches)
        else:
            found.append(source)
    unique, seen = [], set()
    for path in found:
        key = os.path.abspath(path)
        if key not in seen:
            seen.add(key)
            unique.append(path)
    return unique


def command_candidates():
    """Where the command is looked for when --command is not given: the
    VARNOSKEL_COMMAND variable alone when set; otherwise beside the package
    (in it, its bin/, the bin/ of an installation prefix), the native build
    tree of a source checkout, then the PATH."""
    explicit = os.environ.get("VARNOSKEL_COMMAND")
    if explicit:
        return [explicit]
    name = "varnoskel.exe" if sys.platform == "win32" else "varnoskel"
    package = Path(__file__).resolve().parent
    places = [package / name, package / "bin" / name, package.parent / "bin" / name]
    # <prefix>/lib/python3/dist-packages/varnoskel -> <prefix>/bin
    places += [parent / "bin" / name for parent in package.parents[1:4]]
    places.append(package.parents[1] / "build" / "native" / "tools" / "varnoskel" / name)
    on_path = shutil.which(name)
    if on_path:
        places.append(Path(on_path))
    return [str(place) for place in places]


def find_command(explicit=None):
    """The command's absolute path; raises UsageError naming what was tried."""
    tried = [explicit] if explicit else command_candidates()
    for place in tried:
        if os.path.isfile(place) and os.access(place, os.X_OK):
            return os.path.abspath(place)
    raise UsageError("cannot find the varnoskel command; tried:\n  " + "\n  ".join(tried)
                     + "\nGive its path with --command.")


def fingerprint(command):
    """What identifies the analysis beyond its options: the version the
    command prints, the bytes of the command, of the varnoskel libraries it
    loads and of the plug-in libraries in their folders (a rebuild of the
    same version counts as another), and the method list it prints (the
    plug-in methods it found, their defaults)."""
    digest = hashlib.sha256()
    files = [command]
    try:
        linked = subprocess.run(["ldd", command], capture_output=True, text=True, timeout=30).stdout
        files += [line.split("=>")[1].split("(")[0].strip() for line in linked.splitlines()
                  if "varnoskel" in line and "=>" in line]
    except (OSError, subprocess.SubprocessError, IndexError):
        pass  # no ldd (not Linux): the command's own bytes and its method list remain
    folders = [os.path.join(os.path.dirname(path), "varnoskel", "plugins") for path in files]
    folders += [os.path.join(os.path.dirname(command), "system", "varnoskel")]
    folders += [folder for folder in os.environ.get("VARNOSKEL_PLUGIN_PATH", "").split(os.pathsep) if folder]
    for folder in folders:
        if os.path.isdir(folder):
            # Regular files only: reading a FIFO would wait for a writer for ever.
            files += sorted(path for path in (os.path.join(folder, name) for name in os.listdir(folder))
                            if os.path.isfile(path))
    for path in files:
        try:
            digest.update(Path(path).read_bytes())
        except OSError:
            digest.update(path.encode())
    for question in ["--version", "methods"]:
        digest.update(subprocess.run([command, question], capture_output=True, timeout=60).stdout)
    return digest.hexdigest()


def probe_header(command, options, mode="detect"):
    """The command's csv header (in repair mode, its report's), from a run on
    a short silent file with the user's options; raises UsageError with the command's message when it
    refuses them (an unknown method, a bad parameter: exit status 2), before
    any task runs. A method that only refuses this file (one channel at
    44.1 kHz) still has its header written."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "silence.wav")
        with wave.open(path, "wb") as file:
            file.setnchannels(1)
            file.setsampwidth(2)
            file.setframerate(44100)
            file.writeframes(bytes(2 * 4410))
        if mode == "repair":
            report = os.path.join(folder, "report.csv")
            arguments = repair_arguments(command, options, path, os.path.join(folder, "repaired.wav"), report)
        else:
            arguments = detect_arguments(command, options, path)
        try:
            run = subprocess.run(arguments, capture_output=True, text=True, timeout=TIMEOUT_FLOOR_SECONDS)
        except subprocess.TimeoutExpired:
            raise UsageError(f"the command gave no result on 0.1 s of silence within "
                             f"{TIMEOUT_FLOOR_SECONDS:g} s with these options") from None
        produced = run.stdout
        if mode == "repair":
            try:
                produced = Path(report).read_text(encoding="utf-8")
            except OSError:
                produced = ""
    header = next(csv.reader(io.StringIO(produced)), None)
    if run.returncode not in (0, 1) or not header:
        raise UsageError(run.stderr.strip() or f"the command exited with status {run.returncode}")
    return header


# ---- One task -------------------------------------------------------------


def detect_arguments(command, options, path):
    return [command, "detect", "--format", "csv", "--jobs", "1", *options, "--", path]


def repair_arguments(command, options, path, output, report):
    return [command, "repair", "--jobs", "1", *options, "--report", report, "--output", output, "--", path]


class CommandKilled(Exception):
    """The command died of a signal: tried again like a task whose worker died."""


def _death_signal_prefix():
    # The command dies with the thread (and so the worker) that started it:
    # setpriv (util-linux) sets the parent-death signal and runs the command.
    if not sys.platform.startswith("linux"):
        return []
    setpriv = shutil.which("setpriv")
    return [setpriv, "--pdeathsig", "KILL", "--"] if setpriv else []


def signal_name(number):
    try:
        return f"signal {number} ({signal.Signals(number).name})"
    except ValueError:
        return f"signal {number}"


def run_command(arguments, folder, timeout):
    """Runs the command in `folder`. Returns (exit status, standard output,
    standard error); status None when it could not start or was killed at
    the time limit (the error says which). Raises CommandKilled when a
    signal killed it."""
    try:
        child = subprocess.Popen(_death_signal_prefix() + arguments, cwd=folder, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    except OSError as error:
        where = f" in {folder}" if not os.path.isdir(folder) else ""
        return None, "", f"cannot run {arguments[0]}{where}: {error.strerror}"
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return None, "", (f"no result after {timeout:g} s (--task-timeout): the command was killed, "
                          f"its method may never return")
    except BaseException:
        child.kill()
        child.wait()
        raise
    if child.returncode < 0:
        raise CommandKilled(f"the command was killed by {signal_name(-child.returncode)}")
    return child.returncode, stdout, stderr


def analyse_file(command, options, path, folder, timeout=None):
    """Runs the command on one file in `folder` (the folder relative paths are
    taken from). Returns (exit status, standard output, standard error); a
    command that cannot start, or is stopped at the time limit, is status None."""
    return run_command(detect_arguments(command, options, path), folder, timeout)


def repair_file(command, options, path, folder, timeout, output):
    """Repairs one file into `output` (its folders made first). Returns
    (exit status, the repair's report, standard error) as analyse_file."""
    target = os.path.join(folder, output)
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
    except OSError as error:
        return None, "", f"cannot make the folder of {output}: {error.strerror}"
    with tempfile.TemporaryDirectory(prefix="varnoskel-batch-") as scratch:
        report = os.path.join(scratch, "report.csv")
        status, _, stderr = run_command(repair_arguments(command, options, path, target, report), folder, timeout)
        try:
            with open(report, encoding="utf-8", errors="replace") as file:
                text = file.read()
        except OSError:
            text = ""
    return status, text, stderr


def _pickle_task_by_value():
    # Workers then need only Python and Dask, not this package.
    try:
        import cloudpickle
        module = sys.modules[__name__]
        if __name__ != "__main__" and __name__ not in cloudpickle.list_registry_pickle_by_value():
            cloudpickle.register_pickle_by_value(module)
    except (ImportError, AttributeError, ValueError):
        pass  # an older cloudpickle: the workers import this module instead


# ---- Results kept between runs --------------------------------------------


class FileState:
    """One listed file: where it is, what it was when listed, its cache name,
    and in repair mode where its repaired copy goes."""

    def __init__(self, listed, key_parts, cache, output=None):
        self.listed = listed
        self.absolute = os.path.abspath(listed)
        self.output = output
        self.error = None
        self.cached_before = False
        try:
            status = os.stat(listed)
            self.size, self.mtime_ns = status.st_size, status.st_mtime_ns
        except OSError as error:
            self.size = self.mtime_ns = None
            self.error = error.strerror or str(error)
            self.cached = None
            return
        key = json.dumps([self.absolute, self.size, self.mtime_ns, *key_parts])
        self.cached = os.path.join(cache, hashlib.sha256(key.encode()).hexdigest()[:40] + ".csv")

    def done(self):
        if self.cached is None or not os.path.isfile(self.cached):
            return False
        return self.output is None or os.path.isfile(self.output)

    def timeout(self, limit):
        """The task's time limit in seconds: `limit` when given, else the
        floor plus a multiple of the file's duration."""
        if limit is not None:
            return limit
        return TIMEOUT_FLOOR_SECONDS + TIMEOUT_DURATIONS * duration_bound(self.listed, self.size or 0)

    def mtime_text(self):
        seconds, nanoseconds = divmod(self.mtime_ns, 1_000_000_000)
        moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
        return moment.strftime("%Y-%m-%dT%H:%M:%S") + f".{nanoseconds // 1000:06d}Z"


def duration_bound(path, size):
    """The file's duration in seconds from its WAV or FLAC header, else the
    longest a file of its size lasts at the lowest bit rate the command reads."""
    try:
        with open(path, "rb") as file:
            head = file.read(64)
        if head[:4] == b"fLaC" and head[4] & 0x7F == 0:  # STREAMINFO first, as the format requires
            info = int.from_bytes(head[18:26], "big")
            rate, frames = info >> 44, info & ((1 << 36) - 1)
            if rate > 0 and frames > 0:
                return frames / rate
        if head[:4] == b"RIFF" and head[8:12] == b"WAVE":
            with wave.open(path, "rb") as file:
                return file.getnframes() / max(1, file.getframerate())
    except (OSError, EOFError, wave.Error, ValueError):
        pass
    return size * 8 / LOWEST_BITS_PER_SECOND


def _user_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def write_atomically(path, text):
    """Writes under a temporary name in the same folder, then renames, so a
    reader never sees a partial file (also after a crash). The file gets the
    permissions the user's umask gives a new file."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".partial-", dir=folder)
    try:
        os.fchmod(handle, _user_mode())
        with os.fdopen(handle, "w", encoding="utf-8", newline="") as file:
            file.write(text)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def failure_text(stderr, status):
    """The command's messages (not its per-file summary lines) on one line."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    messages = [line for line in lines if line.startswith("varnoskel")] or lines
    if messages:
        return "; ".join(messages)
    return f"exit status {status}" if status is not None else "no message"


# ---- Progress -------------------------------------------------------------


def clock_text(seconds):
    """1:05, 12:00:07."""
    whole = int(round(seconds))
    hours, rest = divmod(whole, 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}" if hours else f"{minutes}:{seconds:02d}"


class Progress:
    """A one-line bar on stderr, drawn only when stderr is a terminal: the
    files done, the time since the start and an estimate of the time left
    (the files left at the pace so far)."""

    def __init__(self, total, stream=sys.stderr, clock=time.monotonic):
        self.total, self.stream, self.finished, self.failed = total, stream, 0, 0
        self.shown = stream.isatty() and total > 0
        self.clock = clock
        self.began = clock()
        self.last = 0.0

    def line(self):
        width = 30
        filled = width * self.finished // self.total
        failures = f", {self.failed} failed" if self.failed else ""
        elapsed = self.clock() - self.began
        left = ""
        if 0 < self.finished < self.total:
            left = f", about {clock_text(elapsed / self.finished * (self.total - self.finished))} left"
        return (f"[{'#' * filled}{'-' * (width - filled)}] {self.finished}/{self.total} files{failures}, "
                f"{clock_text(elapsed)} elapsed{left}")

    def step(self, failed):
        self.finished += 1
        self.failed += failed
        now = self.clock()
        if self.shown and (now - self.last > 0.1 or self.finished == self.total):
            self.last = now
            self.stream.write(f"\r{self.line()} ")
            self.stream.flush()

    def close(self):
        if self.shown and self.finished:
            self.stream.write("\n")


# ---- The run --------------------------------------------------------------


def start_client(arguments):
    """A Dask client of the cluster the options ask for, and a closer."""
    import logging
    import warnings

    import dask
    from distributed import Client, LocalCluster

    # The scheduler's status server moves to a free port when another
    # cluster on this machine holds the usual one; that is no news.
    warnings.filterwarnings("ignore", message="Port .* is already in use")

    if arguments.scheduler:
        client = Client(arguments.scheduler)
        return client, client.close
    workers = arguments.workers or os.cpu_count() or 1
    # A worker holds only the tasks it runs: when one dies, the scheduler
    # blames every task it held, and a file queued behind one that kills
    # its worker would fail with it.
    dask.config.set({"distributed.scheduler.worker-saturation": 1.0})
    if arguments.threads:
        cluster = LocalCluster(n_workers=1, threads_per_worker=workers, processes=False,
                               dashboard_address=None, silence_logs=logging.ERROR)
    else:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
    client = Client(cluster)

    def close():
        client.close()
        cluster.close()

    return client, close


def run_task(mode, command, options, path, folder, timeout, output):
    """One file's task as the workers run it: detection, or repair into `output`."""
    if mode == "repair":
        return repair_file(command, options, path, folder, timeout, output)
    return analyse_file(command, options, path, folder, timeout)


def analyse(states, command, options, header, arguments):
    """Runs a task per file not done yet and keeps each result as it comes.
    Returns {absolute path: (error, exit status)} of the files that failed."""
    failures = {state.absolute: (state.error, None) for state in states if state.error}
    pending = [state for state in states if not state.error and not state.done()]
    for state in states:
        state.cached_before = not state.error and state.done()
    if not pending:
        return failures
    from distributed import as_completed

    _pickle_task_by_value()
    folder = os.getcwd()
    try:
        client, close = start_client(arguments)
    except (OSError, TimeoutError, ValueError) as error:
        raise UsageError(f"cannot start or reach the cluster: {error}") from None
    progress = Progress(len(pending))
    began = time.monotonic()
    try:
        futures = {client.submit(run_task, arguments.mode, command, options, state.listed, folder,
                                 state.timeout(arguments.task_timeout), state.output,
                                 key=f"varnoskel-{os.path.basename(state.cached)}", pure=False,
                                 retries=SIGNAL_RETRIES): state
                   for state in pending}
        for future in as_completed(futures):
            state = futures.pop(future)
            try:
                status, stdout, stderr = future.result()
            except Exception as error:  # a worker that died too often, a lost connection
                status, stdout, stderr = None, "", f"{type(error).__name__}: {error}"
                # The class travels by value: compared by name.
                if type(error).__name__ == CommandKilled.__name__:  # killed by a signal at every try
                    stderr = f"{error} ({SIGNAL_RETRIES + 1} tries)"
            future.release()
            if status == 0:
                produced = next(csv.reader(io.StringIO(stdout)), None)
                if produced == header:
                    write_atomically(state.cached, stdout)
                else:
                    status, stderr = None, "the command's csv header differs from the first run's"
            if status != 0:
                failures[state.absolute] = (failure_text(stderr, status), status)
            progress.step(status != 0)
    finally:
        progress.close()
        arguments.analysis_seconds = time.monotonic() - began
        close()
    return failures


def _cached_rows(state):
    with open(state.cached, encoding="utf-8", newline="") as file:
        rows = csv.reader(file)
        next(rows, None)
        return list(rows)


def table_text(states, header, failures):
    """The results table: the header, then each finished file's rows in the
    order the files were listed, each with the file's size and mtime."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header + ADDED_COLUMNS)
    for state in states:
        if state.absolute in failures or not state.done():
            continue
        added = [str(state.size), state.mtime_text()]
        for row in _cached_rows(state):
            writer.writerow(row + added)
    return out.getvalue()


def files_text(states, failures, mode):
    """The files table: every listed file once, with its size, mtime, its
    number of clicks (runs, in repair mode) and its status: analysed (or
    repaired) in this run, cached from an earlier one, or failed."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(FILE_COLUMNS + (["output"] if mode == "repair" else []))
    done = "repaired" if mode == "repair" else "analysed"
    for state in states:
        size = "" if state.size is None else str(state.size)
        mtime = "" if state.mtime_ns is None else state.mtime_text()
        if state.absolute in failures or not state.done():
            row = [state.listed, size, mtime, "", "failed"]
        else:
            row = [state.listed, size, mtime, str(len(_cached_rows(state))),
                   "cached" if state.cached_before else done]
        writer.writerow(row + ([state.output or ""] if mode == "repair" else []))
    return out.getvalue()


def failures_text(states, failures):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(FAILURE_COLUMNS)
    for state in states:
        if state.absolute in failures:
            error, status = failures[state.absolute]
            writer.writerow([state.listed, error, "" if status is None else status])
    return out.getvalue()


def parse_arguments(argv, mode="detect"):
    repairing = mode == "repair"
    parser = argparse.ArgumentParser(
        prog="python3 -m varnoskel.batch" + (" repair" if repairing else ""),
        description=("Runs `varnoskel repair` over many files on a Dask cluster, one task per file, into a "
                     "mirrored tree under --output-dir; a rerun repairs only what is missing or changed."
                     if repairing else
                     "Runs `varnoskel detect` over many files on a Dask cluster, one task per file, "
                     "into one csv table; a rerun analyses only what is missing or changed. "
                     "`python3 -m varnoskel.batch repair --help` for the repair mode."))
    parser.add_argument("sources", nargs="*", metavar="SOURCE",
                        help="a folder (every file below it), a glob pattern (quoted; ** reaches into "
                             "subfolders) or an audio file")
    parser.add_argument("-l", "--list", action="append", default=[], metavar="FILE",
                        help="a text file of paths, one a line (relative to the list's folder); "
                             "may be repeated")
    if repairing:
        parser.add_argument("--output-dir", required=True, metavar="FOLDER",
                            help="where the repaired tree goes: each file at its place under the folder "
                                 "that holds every file")
        parser.add_argument("-o", "--output", metavar="FILE.csv",
                            help="the repairs' reports in one table (their columns, then size and mtime); "
                                 "default OUTPUT-DIR with .runs.csv beside it")
    else:
        parser.add_argument("-o", "--output", required=True, metavar="FILE.csv",
                            help="the results table (the command's csv columns, then size and mtime)")
    parser.add_argument("--failures", metavar="FILE.csv",
                        help="the failures table (file, error, exit_status); default "
                             + ("OUTPUT-DIR" if repairing else "OUTPUT") + " with .failures.csv")
    parser.add_argument("--files", metavar="FILE.csv",
                        help="the files table (file, size, mtime, clicks, status: analysed, cached or "
                             "failed); default " + ("OUTPUT-DIR" if repairing else "OUTPUT") + " with .files.csv")
    parser.add_argument("--cache", metavar="FOLDER",
                        help="where each file's result is kept between runs; default "
                             + ("OUTPUT-DIR" if repairing else "OUTPUT") + " with .cache")
    parser.add_argument("--command", metavar="PATH",
                        help="the varnoskel command; default: VARNOSKEL_COMMAND, beside this package, "
                             "the build tree, the PATH")
    parser.add_argument("--task-timeout", type=float, metavar="SECONDS",
                        help="kill a file's command after this long and count the file a failure "
                             f"(default: {TIMEOUT_FLOOR_SECONDS:g} s plus {TIMEOUT_DURATIONS:g} times "
                             "the file's duration)")
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument("-w", "--workers", type=int, metavar="N",
                         help="start a local cluster of N single-threaded worker processes "
                              "(default: the number of cores)")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="join a running cluster, for example tcp://10.0.0.5:8786")
    parser.add_argument("--threads", action="store_true",
                        help="a local cluster of one process with N threads instead of N processes")
    detection = parser.add_argument_group(f"detection (passed on to varnoskel {mode})")
    for flag, text in DETECTION_OPTIONS:
        detection.add_argument(flag, action="append" if flag == "--param" else None, help=text)
    arguments = parser.parse_args(argv)
    arguments.mode = mode
    if arguments.workers is not None and arguments.workers < 1:
        parser.error("--workers must be at least 1")
    if arguments.task_timeout is not None and not arguments.task_timeout > 0:
        parser.error("--task-timeout must be more than 0 seconds")
    if arguments.threads and arguments.scheduler:
        parser.error("--threads shapes a local cluster; a running cluster's workers are as they were started")
    if not arguments.sources and not arguments.list:
        parser.error("give at least one SOURCE or --list")
    if repairing and not arguments.output:
        arguments.output = os.path.normpath(arguments.output_dir) + ".runs.csv"
    return arguments


def detection_options(arguments):
    options = []
    for flag, _ in DETECTION_OPTIONS:
        value = getattr(arguments, flag[2:])
        for item in value if isinstance(value, list) else [] if value is None else [value]:
            options += [flag, item]
    return options


def beside(output, suffix):
    stem = output[:-4] if output.lower().endswith(".csv") else output
    return stem + suffix


def mirrored_outputs(files, output_dir):
    """Each file's place under output_dir: its path below the deepest folder
    that holds every file."""
    folders = [os.path.dirname(os.path.abspath(path)) for path in files]
    root = os.path.commonpath(folders) if folders else ""
    return [os.path.join(os.path.abspath(output_dir), os.path.relpath(os.path.abspath(path), root))
            for path in files]


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    mode = argv.pop(0) if argv and argv[0] in ("detect", "repair") else "detect"
    arguments = parse_arguments(argv, mode)
    try:
        files = collect_files(arguments.sources, arguments.list)
        command = find_command(arguments.command)
        options = detection_options(arguments)
        header = probe_header(command, options, mode)
        key_parts = [mode, options, fingerprint(command)] if mode == "repair" else [options, fingerprint(command)]
        # The tables and the cache sit beside the results table, or in
        # repair mode beside the output folder (not among the repaired files).
        base = os.path.normpath(arguments.output_dir) if mode == "repair" else arguments.output
        cache = arguments.cache or beside(base, ".cache")
        os.makedirs(cache, exist_ok=True)
        outputs = mirrored_outputs(files, arguments.output_dir) if mode == "repair" else [None] * len(files)
        if mode == "repair":
            os.makedirs(arguments.output_dir, exist_ok=True)
    except (UsageError, OSError) as error:
        print(f"varnoskel batch: {error}", file=sys.stderr)
        return EXIT_USAGE
    states = [FileState(path, key_parts + ([output] if output else []), cache, output)
              for path, output in zip(files, outputs)]
    already = sum(state.done() for state in states)
    arguments.analysis_seconds = 0.0
    try:
        failures = analyse(states, command, options, header, arguments)
    except UsageError as error:
        print(f"varnoskel batch: {error}", file=sys.stderr)
        return EXIT_USAGE
    write_atomically(arguments.output, table_text(states, header, failures))
    failures_path = arguments.failures or beside(base, ".failures.csv")
    write_atomically(failures_path, failures_text(states, failures))
    files_path = arguments.files or beside(base, ".files.csv")
    write_atomically(files_path, files_text(states, failures, mode))
    done = "repaired" if mode == "repair" else "analysed"
    print(f"varnoskel batch: {len(states)} files, {len(states) - already - len(failures)} {done}, "
          f"{already} already done, {len(failures)} failed (tasks {arguments.analysis_seconds:.2f} s); "
          f"results in {arguments.output}, every file in {files_path}"
          + (f", failures in {failures_path}" if failures else ""), file=sys.stderr)
    return EXIT_FAILURES if failures else 0


if __name__ == "__main__":
    sys.exit(main())
