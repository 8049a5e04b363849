#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer (AddressSanitizer and
# UBSan) in build-fuzz/ and runs it on its committed corpus for SECONDS.
#   bash scripts/fuzz.sh TARGET SECONDS      (targets: the fuzz/fuzz_*.cpp names)
# New inputs go to build-fuzz/runs/TARGET/corpus, crashes to
# build-fuzz/runs/TARGET/artifacts; the committed corpus is only read. Add a
# crash to fuzz/corpus/TARGET once its fault is mended, so the test run
# keeps trying it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET SECONDS" >&2
  echo "targets: $(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
seconds=$2
if [ ! -f "fuzz/$target.cpp" ]; then
  echo "fuzz.sh: no target $target in fuzz/" >&2
  exit 2
fi

bash scripts/install-deps.sh >/dev/null
bash scripts/install-fuzz-deps.sh >/dev/null

build=${TAVIMO_FUZZ_BUILD:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVIMO_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"${TAVIMO_FUZZ_JOBS:-2}" --target "$target"

runs="$build/runs/$target"
mkdir -p "$runs/corpus" "$runs/artifacts"
dict=()
if [ -f "fuzz/dict/$target.dict" ]; then dict=(-dict="fuzz/dict/$target.dict"); fi
log="$runs/last-run.log"

# A run that finds something ends early with a non-zero status; the figures
# are printed either way.
status=0
"$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$runs/artifacts/" "${dict[@]}" "$runs/corpus" "fuzz/corpus/$target" 2>"$log" || status=$?

executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
findings=$(find "$runs/artifacts" -type f | wc -l)
echo "$target: $executions executions in $seconds s; new corpus $(find "$runs/corpus" -type f | wc -l) inputs" \
     "(committed $(find "fuzz/corpus/$target" -type f | wc -l)); findings $findings (in $runs/artifacts)"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz.sh: $target stopped with status $status (log: $log)" >&2
fi
exit "$status"
