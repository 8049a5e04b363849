#!/usr/bin/env bash
# Configures (once) and builds Tavimo into build/: everything, or only the
# targets named as arguments. The build tree's bin/ is a complete program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
