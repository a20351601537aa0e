"""The batch on a local Dask cluster of two worker processes, against the command."""

import csv
import io
import os
import subprocess
import sys
from pathlib import Path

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


def test_a_task_whose_worker_dies_once_completes(tmp_path, command, cluster, audio):
    mark = tmp_path / "killed-once"
    # The command's parent is the worker process: the first run on part1 kills it.
    wrapped = wrapper(tmp_path, command,
                      f'case "$file" in *part1.wav) mkdir "{mark}" 2>/dev/null && kill -9 $PPID && exit 1;; esac')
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
