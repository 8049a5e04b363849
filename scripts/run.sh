#!/usr/bin/env bash
# Sets up, builds and starts the player against the bundled reference music
# service (sign in as demo@tavimo.local with the password demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh tavimo tavimo-update tavimo-devservice tavimo-skypestandin tavimo_resources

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

# Skype: a real client that owns com.Skype.API is used as it is; otherwise
# the stand-in client answers on the session bus (a private bus when the
# desktop has none), so the mood text follows the songs.
stop_list=()
cleanup() {
  for pid in "${stop_list[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
}
trap cleanup EXIT
bus_has_skype() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:com.Skype.API 2>/dev/null | grep -q 'boolean true'
}
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "/run/user/$(id -u)/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$(id -u)/bus"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || ! dbus-send --session --dest=org.freedesktop.DBus / \
     org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus_info" | sed -n 1p)
  stop_list+=("$(echo "$bus_info" | sed -n 2p)")
  echo "run: no session bus found; started a private one"
fi
if bus_has_skype; then
  echo "run: a Skype client owns com.Skype.API; using it"
else
  build/bin/tavimo-skypestandin --account tools/skypestandin/demo-account.txt \
    --log "$DEMO_DIR/skype.log" --window > "$DEMO_DIR/skype.out" 2>&1 &
  stop_list+=("$!")
  for _ in $(seq 1 100); do bus_has_skype && break; sleep 0.1; done
  echo "run: stand-in Skype client started (mood changes and chats: $DEMO_DIR/skype.log)"
fi
# The demo links Skype at start and shows the playing song as the mood,
# since no first-run guide or options dialog has switched these on yet.
ini_default() {  # file section key value: sets the key when the file lacks it
  local file=$1 section=$2 key=$3 value=$4
  [ -f "$file" ] || return 0
  if ! grep -q "^\[$section\]" "$file"; then
    printf '\n[%s]\n%s=%s\n' "$section" "$key" "$value" >> "$file"
  elif ! sed -n "/^\[$section\]/,/^\[/p" "$file" | grep -q "^$key="; then
    sed -i "/^\[$section\]/a $key=$value" "$file"
  fi
}
sed -i 's/^SaveUserID=0$/SaveUserID=1/' build/bin/Data/Config.ini
ini_default build/bin/Data/Config.ini ShareInfo ShareTrue 1
ini_default build/bin/Users/demo_config.ini ShareInfo ShareTrue 1

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no desktop session found; starting the player in a virtual one (xvfb-run)"
  xvfb-run -a build/bin/tavimo "$@"
else
  build/bin/tavimo "$@"
fi
