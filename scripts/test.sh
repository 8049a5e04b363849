#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# Window tests keep their screenshots here.
export TAVIMO_SCREENSHOT_DIR="${TAVIMO_SCREENSHOT_DIR:-$PWD/build/screenshots}"
mkdir -p "$TAVIMO_SCREENSHOT_DIR"
ctest --test-dir build --output-on-failure -j2 --timeout 600
