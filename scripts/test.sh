#!/usr/bin/env bash
# Builds the native (Linux x86-64) and the win32 (MinGW-w64, run under Wine)
# trees and runs every test of both. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh
jobs=$(nproc)

echo "== native build"
cmake --preset native >/dev/null
cmake --build build/native -j "$jobs"
echo "== native tests"
ctest --preset native -j "$jobs"
echo "== python binding tests"
# Debian's python3 (numpy, pytest). pytest exits with 5 when it collects no
# test, so under set -e an empty run fails the script too.
VARNOSKEL_LIBRARY=build/native/src/libvarnoskel.so PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
echo "== repair quality on the small corpus"
/usr/bin/python3 quality/repair.py --small --check

echo "== native build and tests with every vector path off"
# The scalar twin of every vector path, through the whole suite (golden
# results included); the benchmarks are left out.
cmake --preset scalar >/dev/null
cmake --build build/scalar -j "$jobs"
ctest --preset scalar -j "$jobs"

echo "== detection quality of the predictive method on a small corpus"
/usr/bin/python3 quality/detection.py --small --only-predictive --check

echo "== win32 build"
cmake --preset win32 >/dev/null
cmake --build build/win32 -j "$jobs"
bash scripts/check-wine.sh build/win32
echo "== win32 tests (under Wine)"
# Each program finishes in seconds; a Wine process that stalls (seen once
# while many Wine processes shared the machine) fails after five minutes and
# gets one more try instead of holding up the run.
ctest --preset win32 -j "$(( jobs < 8 ? jobs : 8 ))" --timeout 300 --repeat until-pass:2

# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (every finding fatal), the threaded tests under ThreadSanitizer, then the
# fuzzers: the exports for one minute, the repair interface for 20 s, the
# predictive plug-in's detector for 15 s and the session library's C face
# for 20 s (new inputs go to folders under
# build/fuzz, the committed seeds stay as they are).
echo "== native build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== threaded tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs" --target api_tests detectors_tests cli_tests session_tests vamp_plugin_tests
ctest --preset tsan -j "$jobs"

echo "== fuzzing the exports for 60 s"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target exports_fuzzer repair_fuzzer predictive_fuzzer session_fuzzer
mkdir -p build/fuzz/corpus build/fuzz/repair-corpus build/fuzz/predictive-corpus build/fuzz/session-corpus
build/fuzz/fuzz/exports_fuzzer -max_total_time=60 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus
echo "== fuzzing the repair interface for 20 s"
build/fuzz/fuzz/repair_fuzzer -max_total_time=20 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ build/fuzz/repair-corpus
echo "== fuzzing the predictive plug-in's detector for 15 s"
build/fuzz/fuzz/predictive_fuzzer -max_total_time=15 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ build/fuzz/predictive-corpus fuzz/predictive-corpus
echo "== fuzzing the session library's C face for 20 s"
build/fuzz/fuzz/session_fuzzer -max_total_time=20 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ build/fuzz/session-corpus
