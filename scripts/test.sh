#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2 --timeout 600
# The window tests again on an X server (Xvfb) with the default skin; they
# keep their screenshots in build/screenshots/.
export TAVIMO_SCREENSHOT_DIR="${TAVIMO_SCREENSHOT_DIR:-$PWD/build/screenshots}"
mkdir -p "$TAVIMO_SCREENSHOT_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
  ctest --test-dir build --output-on-failure --timeout 600 \
  -R "test_skype_(share|guide|windows)|test_xmpp_windows|test_shell_mainwindow\.|test_shell_login\.LoginWindowLook\.|test_update_windows\.UpdaterWindows\.TheQuestionsShowTheSkinsBannerAndIcon|test_library_addsong\.AddSongTest\.FirstScan"
