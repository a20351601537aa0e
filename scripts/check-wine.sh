#!/usr/bin/env bash
# Fails loudly when Wine cannot run a Windows program of the build tree, so
# that the win32 tests never pass by not running.
set -uo pipefail
tree=${1:?usage: check-wine.sh BUILD_TREE}
host="$tree/examples/host/varnoskel-example-host.exe"
export WINEDEBUG=-all WINEPATH="$tree/src"
if ! command -v wine >/dev/null; then
  echo "check-wine: FAILED: wine is not installed; the win32 tests cannot run" >&2
  exit 1
fi
output=$(timeout 300 wine "$host" 2>&1)
status=$?
if [ $status -ne 0 ] || ! grep -q "click(s) found" <<<"$output"; then
  echo "check-wine: FAILED: Wine could not run $host (exit $status):" >&2
  echo "$output" | tail -20 >&2
  exit 1
fi
echo "check-wine: Wine runs Windows programs ($(wine --version))"
