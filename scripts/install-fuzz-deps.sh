#!/usr/bin/env bash
# Installs what scripts/fuzz.sh needs beyond scripts/install-deps.sh: clang
# and its runtime libraries, which carry libFuzzer (libclang_rt.fuzzer) and
# the sanitizers, and llvm for llvm-symbolizer (readable crash stacks). Safe
# to re-run.
set -euo pipefail

PACKAGES=(clang libclang-rt-14-dev llvm)

source "$(dirname "$0")/apt-install.sh"
apt_install install-fuzz-deps "${PACKAGES[@]}"
