"""Click detection over many files on a Dask cluster, one task per file.

    python3 -m varnoskel.batch --output clicks.csv archive/            # a folder
    python3 -m varnoskel.batch -o clicks.csv "archive/**/*.flac"       # a glob
    python3 -m varnoskel.batch -o clicks.csv --list files.txt --workers 8
    python3 -m varnoskel.batch -o clicks.csv --scheduler tcp://host:8786 archive/

Each task runs `varnoskel detect --format csv --jobs 1` on one file, so every
file is analysed exactly as the command analyses it alone. The results table
has the command's columns (whatever its header says) followed by the file's
size in bytes and modification time. Each file's result is kept in a cache
folder under a name made from the file's path, size and modification time,
the detection options and a fingerprint of the command and its library, and
written under a temporary name that is renamed once complete; a rerun
analyses only the files whose result is missing or out of date. Files that
fail go to a failures table (file, error, exit status) and make the run end
with status 1.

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
            files += sorted(os.path.join(folder, name) for name in os.listdir(folder))
    for path in files:
        try:
            digest.update(Path(path).read_bytes())
        except OSError:
            digest.update(path.encode())
    for question in ["--version", "methods"]:
        digest.update(subprocess.run([command, question], capture_output=True, timeout=60).stdout)
    return digest.hexdigest()


def probe_header(command, options):
    """The command's csv header, from a run on a short silent file with the
    user's options; raises UsageError with the command's message when it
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
        run = subprocess.run(detect_arguments(command, options, path), capture_output=True, text=True)
    header = next(csv.reader(io.StringIO(run.stdout)), None)
    if run.returncode not in (0, 1) or not header:
        raise UsageError(run.stderr.strip() or f"the command exited with status {run.returncode}")
    return header


# ---- One task -------------------------------------------------------------


def detect_arguments(command, options, path):
    return [command, "detect", "--format", "csv", "--jobs", "1", *options, "--", path]


def analyse_file(command, options, path, folder):
    """Runs the command on one file in `folder` (the folder relative paths are
    taken from). Returns (exit status, standard output, standard error); a
    command that cannot start is status None."""
    try:
        run = subprocess.run(detect_arguments(command, options, path), cwd=folder,
                             capture_output=True, text=True, errors="replace")
    except OSError as error:
        where = f" in {folder}" if not os.path.isdir(folder) else ""
        return None, "", f"cannot run {command}{where}: {error.strerror}"
    return run.returncode, run.stdout, run.stderr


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
    """One listed file: where it is, what it was when listed, its cache name."""

    def __init__(self, listed, key_parts, cache):
        self.listed = listed
        self.absolute = os.path.abspath(listed)
        self.error = None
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
        return self.cached is not None and os.path.isfile(self.cached)

    def mtime_text(self):
        seconds, nanoseconds = divmod(self.mtime_ns, 1_000_000_000)
        moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
        return moment.strftime("%Y-%m-%dT%H:%M:%S") + f".{nanoseconds // 1000:06d}Z"


def write_atomically(path, text):
    """Writes under a temporary name in the same folder, then renames, so a
    reader never sees a partial file (also after a crash)."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".partial-", dir=folder)
    try:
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


class Progress:
    """A one-line bar on stderr, drawn only when stderr is a terminal."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.stream, self.finished, self.failed = total, stream, 0, 0
        self.shown = stream.isatty() and total > 0
        self.last = 0.0

    def step(self, failed):
        self.finished += 1
        self.failed += failed
        now = time.monotonic()
        if self.shown and (now - self.last > 0.1 or self.finished == self.total):
            self.last = now
            width = 30
            filled = width * self.finished // self.total
            failures = f", {self.failed} failed" if self.failed else ""
            self.stream.write(f"\r[{'#' * filled}{'-' * (width - filled)}] "
                              f"{self.finished}/{self.total} files{failures} ")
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


def analyse(states, command, options, header, arguments):
    """Runs a task per file not done yet and keeps each result as it comes.
    Returns {absolute path: (error, exit status)} of the files that failed."""
    failures = {state.absolute: (state.error, None) for state in states if state.error}
    pending = [state for state in states if not state.error and not state.done()]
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
        futures = {client.submit(analyse_file, command, options, state.listed, folder,
                                 key=f"varnoskel-{os.path.basename(state.cached)}", pure=False): state
                   for state in pending}
        for future in as_completed(futures):
            state = futures.pop(future)
            try:
                status, stdout, stderr = future.result()
            except Exception as error:  # a worker that died too often, a lost connection
                status, stdout, stderr = None, "", f"{type(error).__name__}: {error}"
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


def table_text(states, header, failures):
    """The results table: the header, then each finished file's rows in the
    order the files were listed, each with the file's size and mtime."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header + ADDED_COLUMNS)
    for state in states:
        if state.absolute in failures or not state.done():
            continue
        with open(state.cached, encoding="utf-8", newline="") as file:
            rows = csv.reader(file)
            next(rows, None)
            added = [str(state.size), state.mtime_text()]
            for row in rows:
                writer.writerow(row + added)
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


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m varnoskel.batch",
        description="Runs `varnoskel detect` over many files on a Dask cluster, one task per file, "
                    "into one csv table; a rerun analyses only what is missing or changed.")
    parser.add_argument("sources", nargs="*", metavar="SOURCE",
                        help="a folder (every file below it), a glob pattern (quoted; ** reaches into "
                             "subfolders) or an audio file")
    parser.add_argument("-l", "--list", action="append", default=[], metavar="FILE",
                        help="a text file of paths, one a line (relative to the list's folder); "
                             "may be repeated")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.csv",
                        help="the results table (the command's csv columns, then size and mtime)")
    parser.add_argument("--failures", metavar="FILE.csv",
                        help="the failures table (file, error, exit_status); default "
                             "OUTPUT with .failures.csv")
    parser.add_argument("--cache", metavar="FOLDER",
                        help="where each file's result is kept between runs; default OUTPUT with .cache")
    parser.add_argument("--command", metavar="PATH",
                        help="the varnoskel command; default: VARNOSKEL_COMMAND, beside this package, "
                             "the build tree, the PATH")
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument("-w", "--workers", type=int, metavar="N",
                         help="start a local cluster of N single-threaded worker processes "
                              "(default: the number of cores)")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="join a running cluster, for example tcp://10.0.0.5:8786")
    parser.add_argument("--threads", action="store_true",
                        help="a local cluster of one process with N threads instead of N processes")
    detection = parser.add_argument_group("detection (passed on to varnoskel detect)")
    for flag, text in DETECTION_OPTIONS:
        detection.add_argument(flag, action="append" if flag == "--param" else None, help=text)
    arguments = parser.parse_args(argv)
    if arguments.workers is not None and arguments.workers < 1:
        parser.error("--workers must be at least 1")
    if arguments.threads and arguments.scheduler:
        parser.error("--threads shapes a local cluster; a running cluster's workers are as they were started")
    if not arguments.sources and not arguments.list:
        parser.error("give at least one SOURCE or --list")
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


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        files = collect_files(arguments.sources, arguments.list)
        command = find_command(arguments.command)
        options = detection_options(arguments)
        header = probe_header(command, options)
        key_parts = [options, fingerprint(command)]
        cache = arguments.cache or beside(arguments.output, ".cache")
        os.makedirs(cache, exist_ok=True)
    except (UsageError, OSError) as error:
        print(f"varnoskel batch: {error}", file=sys.stderr)
        return EXIT_USAGE
    states = [FileState(path, key_parts, cache) for path in files]
    already = sum(state.done() for state in states)
    arguments.analysis_seconds = 0.0
    try:
        failures = analyse(states, command, options, header, arguments)
    except UsageError as error:
        print(f"varnoskel batch: {error}", file=sys.stderr)
        return EXIT_USAGE
    write_atomically(arguments.output, table_text(states, header, failures))
    failures_path = arguments.failures or beside(arguments.output, ".failures.csv")
    write_atomically(failures_path, failures_text(states, failures))
    print(f"varnoskel batch: {len(states)} files, {len(states) - already - len(failures)} analysed, "
          f"{already} already done, {len(failures)} failed (tasks {arguments.analysis_seconds:.2f} s); "
          f"results in {arguments.output}"
          + (f", failures in {failures_path}" if failures else ""), file=sys.stderr)
    return EXIT_FAILURES if failures else 0


if __name__ == "__main__":
    sys.exit(main())
