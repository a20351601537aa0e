"""The batch on a local Dask cluster of two worker processes, against the command."""

import csv
import io
import os
import shutil
import stat
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")
import dask
pytestmark = pytest.mark.filterwarnings("ignore:Port .* is already in use")

from varnoskel import batch
from conftest import REPOSITORY, excerpt, write_wav


@pytest.fixture(scope="module")
def cluster():
    # As the batch starts its own: a worker holds only the task it runs. A
    # result fetched from a worker that has just died waits out the connect
    # timeout before it is computed again; short here, where workers die on
    # purpose.
    with dask.config.set({"distributed.scheduler.worker-saturation": 1.0,
                          "distributed.comm.timeouts.connect": "3s"}), distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        yield local.scheduler_address


@pytest.fixture
def audio(tmp_path):
    """Four short stereo excerpts with clicks, in a folder of their own."""
    folder = tmp_path / "audio"
    folder.mkdir()
    samples = excerpt()
    for index in range(4):
        write_wav(folder / f"part{index}.wav", samples[index * 20000:index * 20000 + 30000])
    return folder


def wrapper(tmp_path, command, body):
    """A command that runs `body` (a shell snippet that sees the file as $file)
    before the real command."""
    path = tmp_path / "wrapped-varnoskel"
    path.write_text(f'#!/bin/sh\nfor file; do :; done\n{body}\nexec "{command}" "$@"\n')
    path.chmod(0o755)
    return path


def logging_command(tmp_path, command):
    """A command that notes each file it analyses in a log, and the log."""
    log = tmp_path / "analysed.log"
    log.touch()
    return wrapper(tmp_path, command, f'case "$file" in *part*) echo "$file" >> "{log}";; esac'), log


def run_batch(command, *arguments):
    return batch.main(["--command", str(command), *map(str, arguments)])


def read_csv(path):
    return list(csv.reader(io.StringIO(Path(path).read_text())))


def command_table(command, files, *options):
    run = subprocess.run([str(command), "detect", "--format", "csv", *options, *map(str, files)],
                         capture_output=True, text=True, check=True)
    return list(csv.reader(io.StringIO(run.stdout)))


@pytest.mark.parametrize("source", ["folder", "glob", "list"])
def test_table_is_the_commands_with_size_and_mtime(tmp_path, command, cluster, audio, source):
    files = sorted(audio.iterdir())
    if source == "folder":
        given = [audio]
    elif source == "glob":
        given = [audio / "part*.wav"]
    else:
        listing = tmp_path / "files.txt"
        listing.write_text("# the excerpts\n\n" + "".join(f"audio/{f.name}\n" for f in files))
        given = ["--list", listing]
    output = tmp_path / "clicks.csv"
    assert run_batch(command, *given, "-o", output, "--scheduler", cluster, "--method", "0x102", "--threshold", "0.1") == 0
    table = read_csv(output)
    expected = command_table(command, files, "--method", "0x102", "--threshold", "0.1")
    assert {row[0] for row in expected[1:]} == set(map(str, files)), "every excerpt has clicks"
    assert [row[:-2] for row in table] == expected
    assert table[0][-2:] == ["size", "mtime"]
    for row in table[1:]:
        assert int(row[-2]) == os.stat(row[0]).st_size
        assert row[-1].endswith("Z") and row[-1][:4].isdigit()
    assert read_csv(tmp_path / "clicks.failures.csv") == [["file", "error", "exit_status"]]


def test_plug_in_methods_by_name(tmp_path, command, cluster, audio):
    listed = subprocess.run([str(command), "methods"], capture_output=True, text=True, check=True).stdout
    if '"Dropout Detection"' not in listed:
        pytest.skip("this command lists no plug-in methods")
    samples = excerpt()[:40000].copy()
    samples[10000:10500] = 0  # a dropout in both channels
    write_wav(audio / "part1.wav", samples)
    output = tmp_path / "clicks.csv"
    assert run_batch(command, audio, "-o", output, "--scheduler", cluster, "--method", "dropout detection") == 0
    table = [row[:-2] for row in read_csv(output)]
    assert table == command_table(command, sorted(audio.iterdir()), "--method", "dropout detection")
    assert any(row[0].endswith("part1.wav") for row in table[1:])


def test_failed_files_go_to_the_failures_table_and_the_rest_complete(tmp_path, command, audio):
    # libsndfile reads a cut WAV as a shorter file; a cut FLAC loses its decoder's sync.
    (audio / "truncated.flac").write_bytes((REPOSITORY / "data" / "demo.flac").read_bytes()[:40000])
    (audio / "notes.txt").write_text("not audio\n")
    output = tmp_path / "clicks.csv"
    run = subprocess.run([sys.executable, "-m", "varnoskel.batch", "--command", str(command), "--workers", "2",
                          "-o", str(output), str(audio), str(audio / "missing.wav")],
                         capture_output=True, text=True, cwd=REPOSITORY / "python")
    assert run.returncode == 1, run.stderr
    failures = {row[0]: row[1:] for row in read_csv(tmp_path / "clicks.failures.csv")[1:]}
    assert sorted(failures) == sorted(str(audio / name) for name in ["notes.txt", "truncated.flac", "missing.wav"])
    assert "not an audio format" in failures[str(audio / "notes.txt")][0]
    assert "read error" in failures[str(audio / "truncated.flac")][0]
    assert [status for _, status in failures.values()].count("1") == 2  # the missing file ran no command
    good = sorted(audio.glob("part*.wav"))
    assert [row[:-2] for row in read_csv(output)] == command_table(command, good)
    assert "4 analysed, 0 already done, 3 failed" in run.stderr


def test_rerun_analyses_only_what_is_missing_or_changed(tmp_path, command, cluster, audio):
    wrapped, log = logging_command(tmp_path, command)
    output = tmp_path / "clicks.csv"
    assert run_batch(wrapped, audio, "-o", output, "--scheduler", cluster) == 0
    assert len(log.read_text().split()) == 4
    first = output.read_text()

    log.write_text("")
    assert run_batch(wrapped, audio, "-o", output, "--scheduler", cluster) == 0
    assert log.read_text() == "" and output.read_text() == first

    changed = audio / "part2.wav"
    write_wav(changed, excerpt()[:25000])
    os.utime(changed, ns=(0, os.stat(changed).st_mtime_ns + 10**9))
    assert run_batch(wrapped, audio, "-o", output, "--scheduler", cluster) == 0
    assert log.read_text().split() == [str(changed)]
    assert [row[:-2] for row in read_csv(output)] == command_table(command, sorted(audio.iterdir()))

    log.write_text("")  # other options are another analysis
    assert run_batch(wrapped, audio, "-o", output, "--scheduler", cluster, "--method", "0x103") == 0
    assert len(log.read_text().split()) == 4


@pytest.mark.parametrize("kill", [
    # The command's parent is the worker process: the first run on part1 kills it.
    "kill -9 $PPID && exit 1",
    # What the out-of-memory killer does to the command itself, once.
    "kill -9 $$",
])
def test_a_task_whose_worker_or_command_dies_once_completes(tmp_path, command, cluster, audio, kill):
    mark = tmp_path / "killed-once"
    wrapped = wrapper(tmp_path, command, f'case "$file" in *part1.wav) mkdir "{mark}" 2>/dev/null && {kill};; esac')
    output = tmp_path / "clicks.csv"
    assert run_batch(wrapped, audio, "-o", output, "--scheduler", cluster) == 0
    assert mark.is_dir()
    assert [row[:-2] for row in read_csv(output)] == command_table(command, sorted(audio.iterdir()))


def test_a_file_that_kills_every_worker_it_meets_is_a_failure(tmp_path, command, cluster, audio):
    wrapped = wrapper(tmp_path, command, 'case "$file" in *part1.wav) kill -9 $PPID; exit 1;; esac')
    output = tmp_path / "clicks.csv"
    assert run_batch(wrapped, audio, "-o", output, "--scheduler", cluster) == 1
    ((file, error, status),) = read_csv(tmp_path / "clicks.failures.csv")[1:]
    assert file == str(audio / "part1.wav") and error.startswith("KilledWorker") and status == ""
    others = [path for path in sorted(audio.iterdir()) if path.name != "part1.wav"]
    assert [row[:-2] for row in read_csv(output)] == command_table(command, others)


def test_threads_and_processes_give_the_same_table(tmp_path, command, audio):
    tables = []
    for mode in [[], ["--threads"]]:
        output = tmp_path / f"clicks{len(mode)}.csv"
        assert run_batch(command, audio, "-o", output, "--workers", "2", "--method", "0x101", *mode) == 0
        tables.append(output.read_text())
    assert tables[0] == tables[1] and tables[0].count("\n") > 5


@pytest.mark.parametrize("options, message", [
    (["--method", "0x999"], "method"),
    (["--param", "Nonsense=1"], "Nonsense"),
    (["--command", "/nonexistent/varnoskel"], "cannot find the varnoskel command"),
])
def test_refused_settings_stop_before_any_task(tmp_path, command, audio, capsys, options, message):
    output = tmp_path / "clicks.csv"
    assert batch.main(["--command", str(command), str(audio), "-o", str(output), *options]) == 2
    assert message in capsys.readouterr().err
    assert not output.exists()


# ---- Tasks that hang, crash or are killed; the tables; the repair mode ----

TEST_PLUGINS = REPOSITORY / "build/native/tests/session/plugin_path"  # built by the session tests


@pytest.fixture
def unruly(tmp_path, monkeypatch):
    """VARNOSKEL_PLUGIN_PATH with the unruly test plug-in (0x4E0), for the
    command and the workers of a cluster started after it, and a FIFO that
    neither the command nor the batch's fingerprint may open."""
    folder = tmp_path / "plugins"
    folder.mkdir()
    shutil.copy(TEST_PLUGINS / "session_unruly_plugin.so", folder)
    os.mkfifo(folder / "x.so")
    monkeypatch.setenv("VARNOSKEL_PLUGIN_PATH", str(folder))
    return folder


def two_lengths(folder):
    """A file of two seconds and one of half a second: the unruly plug-in's
    faults past the first second strike the long one only."""
    folder.mkdir()
    samples = excerpt()
    write_wav(folder / "long.wav", samples[:88200])
    write_wav(folder / "short.wav", samples[:22050])
    return folder / "long.wav", folder / "short.wav"


@pytest.mark.parametrize("behaviour, options, error", [
    # An analyse that never returns: the command is killed at the time limit.
    (4 | 128, ["--task-timeout", "3"], "no result after 3 s (--task-timeout): the command was killed"),
    # A plug-in that aborts its process: tried again, then a failure naming the file.
    (256, [], "the command was killed by signal 6 (SIGABRT) (4 tries)"),
])
def test_a_task_stuck_or_crashing_in_a_plugin_is_a_failure(tmp_path, command, unruly, behaviour, options, error):
    long, short = two_lengths(tmp_path / "audio")
    output = tmp_path / "clicks.csv"
    began = time.monotonic()
    assert run_batch(command, tmp_path / "audio", "-o", output, "--workers", "1", "--method", "0x4E0",
                     "--param", f"Behaviour={behaviour}", *options) == 1
    assert time.monotonic() - began < 60
    ((file, message, status),) = read_csv(tmp_path / "clicks.failures.csv")[1:]
    assert (file, status) == (str(long), "") and error in message, message
    files = {row[0]: row[3:] for row in read_csv(tmp_path / "clicks.files.csv")[1:]}
    assert files == {str(long): ["", "failed"], str(short): ["0", "analysed"]}


def test_the_command_dies_with_the_worker_that_runs_it(tmp_path, command, unruly):
    long, _ = two_lengths(tmp_path / "audio")
    code = ("import sys; from varnoskel import batch\n"
            f"batch.run_command(batch.detect_arguments({str(command)!r}, ['-m', '0x4E0', '--param', 'Behaviour=4'], "
            f"{str(long)!r}), '.', None)\n")
    worker = subprocess.Popen([sys.executable, "-c", code], cwd=REPOSITORY / "python")

    def children():
        found = []
        for task in Path(f"/proc/{worker.pid}/task").glob("*"):
            found += (task / "children").read_text().split()
        return [int(pid) for pid in found]

    deadline = time.monotonic() + 20
    while not children() and time.monotonic() < deadline:
        time.sleep(0.05)
    (child,) = children()
    worker.kill()
    worker.wait()
    deadline = time.monotonic() + 10
    while Path(f"/proc/{child}").exists() and time.monotonic() < deadline:
        stat = Path(f"/proc/{child}/stat").read_text() if Path(f"/proc/{child}/stat").exists() else ""
        if ") Z " in stat:
            break  # dead, waiting to be reaped by init
        time.sleep(0.05)
    stat = Path(f"/proc/{child}/stat").read_text() if Path(f"/proc/{child}").exists() else ""
    assert not stat or ") Z " in stat, f"the command outlived its worker: {stat}"


@pytest.mark.parametrize("mask", [0o022, 0o077, 0o002])
def test_tables_take_the_users_umask(tmp_path, command, cluster, audio, mask):
    output = tmp_path / "clicks.csv"
    previous = os.umask(mask)
    try:
        assert run_batch(command, audio, "-o", output, "--scheduler", cluster) == 0
    finally:
        os.umask(previous)
    for table in [output, tmp_path / "clicks.failures.csv", tmp_path / "clicks.files.csv"]:
        assert stat.S_IMODE(os.stat(table).st_mode) == 0o666 & ~mask, table


def test_the_files_table_tells_no_clicks_from_not_analysed(tmp_path, command, cluster, audio):
    write_wav(audio / "silence.wav", np.zeros((20000, 2), np.int16))
    (audio / "notes.txt").write_text("not audio\n")
    output = tmp_path / "clicks.csv"
    assert run_batch(command, audio, "-o", output, "--scheduler", cluster) == 1
    clicks = {row[0]: len(row) for row in read_csv(output)[1:]}
    files = read_csv(tmp_path / "clicks.files.csv")
    assert files[0] == ["file", "size", "mtime", "clicks", "status"]
    by_name = {Path(row[0]).name: row for row in files[1:]}
    assert sorted(by_name) == ["notes.txt", "part0.wav", "part1.wav", "part2.wav", "part3.wav", "silence.wav"]
    assert by_name["silence.wav"][3:] == ["0", "analysed"]
    assert by_name["notes.txt"][3:] == ["", "failed"]
    for name in ["part0.wav", "part1.wav"]:
        row = by_name[name]
        assert int(row[3]) == sum(1 for r in read_csv(output)[1:] if r[0] == row[0]) > 0
        assert int(row[1]) == os.stat(row[0]).st_size and row[2].endswith("Z")
    assert clicks
    assert run_batch(command, audio, "-o", output, "--scheduler", cluster) == 1
    again = {Path(row[0]).name: row[4] for row in read_csv(tmp_path / "clicks.files.csv")[1:]}
    assert again["silence.wav"] == "cached" and again["notes.txt"] == "failed"


def test_repair_mode_mirrors_the_tree(tmp_path, command, cluster):
    tree = tmp_path / "archive"
    (tree / "side-a").mkdir(parents=True)
    (tree / "box" / "side-b").mkdir(parents=True)
    samples = excerpt()
    sources = [tree / "side-a" / "one.wav", tree / "box" / "side-b" / "two.wav", tree / "three.wav"]
    for index, path in enumerate(sources):
        write_wav(path, samples[index * 20000:index * 20000 + 40000])
    (tree / "box" / "notes.txt").write_text("not audio\n")
    out = tmp_path / "repaired"
    log = tmp_path / "repaired.log"
    log.touch()
    wrapped = wrapper(tmp_path, command, f'case "$file" in *archive*) echo "$file" >> "{log}";; esac')
    arguments = ["repair", "--command", str(wrapped), str(tree), "--output-dir", str(out), "--scheduler", cluster]
    assert batch.main(arguments) == 1
    for path in sources:
        mirrored = out / path.relative_to(tree)
        expected = tmp_path / "expected.wav"
        subprocess.run([str(command), "repair", str(path), "--output", str(expected)], check=True,
                       capture_output=True)
        assert mirrored.read_bytes() == expected.read_bytes(), mirrored
    failures = read_csv(tmp_path / "repaired.failures.csv")[1:]
    assert [Path(row[0]).name for row in failures] == ["notes.txt"]
    files = {Path(row[0]).name: row for row in read_csv(tmp_path / "repaired.files.csv")[1:]}
    assert files["one.wav"][4:] == ["repaired", str(out / "side-a" / "one.wav")]
    runs = read_csv(tmp_path / "repaired.runs.csv")
    assert runs[0][-2:] == ["size", "mtime"] and "repaired" in runs[0]
    assert int(files["one.wav"][3]) == sum(1 for row in runs[1:] if row[0] == str(sources[0])) > 0
    # A rerun repairs nothing that is done; a repaired copy that has gone is
    # made again, and a failure tried again.
    log.write_text("")
    (out / "three.wav").unlink()
    assert batch.main(arguments) == 1
    assert sorted(log.read_text().split()) == [str(tree / "box" / "notes.txt"), str(tree / "three.wav")]
    again = {Path(row[0]).name: row[4] for row in read_csv(tmp_path / "repaired.files.csv")[1:]}
    assert again == {"one.wav": "cached", "two.wav": "cached", "three.wav": "repaired", "notes.txt": "failed"}


def test_progress_shows_elapsed_time_and_time_left():
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    now = [100.0]
    stream = Terminal()
    progress = batch.Progress(4, stream, clock=lambda: now[0])
    now[0] += 10
    progress.step(False)
    assert progress.line().endswith("1/4 files, 0:10 elapsed, about 0:30 left")
    now[0] += 3590
    progress.step(True)
    assert progress.line().endswith("2/4 files, 1 failed, 1:00:00 elapsed, about 1:00:00 left")
    progress.step(False)
    progress.step(False)
    assert progress.line().endswith("4/4 files, 1 failed, 1:00:00 elapsed")
    assert "\r" in stream.getvalue()
