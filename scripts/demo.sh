#!/usr/bin/env bash
# The main job: builds the native tree and runs click detection on a bundled
# sample. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh
cmake --preset native >/dev/null
cmake --build build/native -j "$(nproc)" >/dev/null
./build/native/tools/varnoskel/varnoskel detect data/demo.flac
