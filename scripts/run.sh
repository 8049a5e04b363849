#!/usr/bin/env bash
# Sets up, builds and starts the player against the bundled reference music
# service (sign in as demo@tavimo.local with the password demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh tavimo tavimo-update tavimo-devservice tavimo_resources

DEMO_DIR=${TAVIMO_DEMO_DIR:-build/demo}
bash scripts/make-demo-library.sh "$DEMO_DIR/library"
bash scripts/make-demo-music-folder.sh "$DEMO_DIR/library" "$DEMO_DIR/music"

service_pid=""
if (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; then
  echo "run: a music service already answers on http://127.0.0.1:8765/"
else
  build/bin/tavimo-devservice --library "$DEMO_DIR/library" --data "$DEMO_DIR/data" \
    --log "$DEMO_DIR/requests.log" > "$DEMO_DIR/service.out" 2>&1 &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && break
    sleep 0.1
  done
  echo "run: reference music service started on http://127.0.0.1:8765/ (log: $DEMO_DIR/requests.log)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no desktop session found; starting the player in a virtual one (xvfb-run)"
  xvfb-run -a build/bin/tavimo "$@"
else
  build/bin/tavimo "$@"
fi
