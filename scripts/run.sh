#!/usr/bin/env bash
# Sets up, builds and starts the player against the bundled reference music
# service (sign in as demo@tavimo.local with the password demo).
#
# The messenger is the stand-in Skype client by default. With --xmpp a local
# Prosody is started instead (config, data and a throwaway certificate under
# build/demo/xmpp; accounts demo@localhost, alice@localhost and
# bob@localhost, two friends in two roster groups, all with their name as
# password) and the demo account signs in to it.
set -euo pipefail
cd "$(dirname "$0")/.."
use_xmpp=""
if [ "${1:-}" = "--xmpp" ]; then
  use_xmpp=1
  shift
fi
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
if [ -n "$use_xmpp" ]; then
  xmpp_dir="$DEMO_DIR/xmpp"
  xmpp_port=${TAVIMO_XMPP_PORT:-5222}
  if (exec 3<>/dev/tcp/127.0.0.1/"$xmpp_port") 2>/dev/null; then
    echo "run: something already answers on 127.0.0.1:$xmpp_port; set TAVIMO_XMPP_PORT to another port" >&2
    exit 1
  fi
  /usr/bin/python3 tools/xmpp/prosody_setup.py "$xmpp_dir" "$xmpp_port" \
    --user demo:demo --user alice:alice --user bob:bob \
    --contact "demo:alice:Alice:朋友" --contact "demo:bob:Bob:同事"
  prosody -F --config "$xmpp_dir/prosody.cfg.lua" > "$xmpp_dir/prosody.out" 2>&1 &
  stop_list+=("$!")
  for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/"$xmpp_port") 2>/dev/null && break; sleep 0.1; done
  for friend in alice bob; do
    /usr/bin/python3 tools/xmpp/xmpp_friend.py --jid "$friend@localhost" --password "$friend" \
      --port "$xmpp_port" --cafile "$xmpp_dir/localhost.crt" < /dev/null > "$xmpp_dir/$friend.log" 2>/dev/null &
    stop_list+=("$!")
  done
  echo "run: Prosody started on 127.0.0.1:$xmpp_port ($xmpp_dir); friends alice and bob are online"
  echo "run: what they see of the player: $xmpp_dir/alice.log, $xmpp_dir/bob.log"
  echo "run: the XMPP password of demo@localhost is demo (asked at start unless a keyring keeps it)"
elif bus_has_skype; then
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
ini_set() {  # file section key value: sets the key, adding the section when missing
  local file=$1 section=$2 key=$3 value=$4
  if ! grep -q "^\[$section\]" "$file"; then
    printf '\n[%s]\n%s=%s\n' "$section" "$key" "$value" >> "$file"
  elif sed -n "/^\[$section\]/,/^\[/p" "$file" | grep -q "^$key="; then
    sed -i "/^\[$section\]/,/^\[/ s|^$key=.*|$key=$value|" "$file"
  else
    sed -i "/^\[$section\]/a $key=$value" "$file"
  fi
}
sed -i 's/^SaveUserID=0$/SaveUserID=1/' build/bin/Data/Config.ini
ini_default build/bin/Data/Config.ini ShareInfo ShareTrue 1
ini_default build/bin/Users/demo_config.ini ShareInfo ShareTrue 1
user_ini=build/bin/Users/demo_config.ini
if [ -n "$use_xmpp" ]; then
  mkdir -p build/bin/Users
  [ -f "$user_ini" ] || cp build/bin/Data/Config.ini "$user_ini"
  ini_default "$user_ini" ShareInfo ShareTrue 1
  ini_set "$user_ini" Messenger Kind XMPP
  ini_set "$user_ini" xmpp Jid demo@localhost
  ini_set "$user_ini" xmpp Server 127.0.0.1
  ini_set "$user_ini" xmpp Port "$xmpp_port"
  ini_set "$user_ini" xmpp CaFile "$(realpath "$xmpp_dir/localhost.crt")"
elif [ -f "$user_ini" ]; then
  ini_set "$user_ini" Messenger Kind Skype
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no desktop session found; starting the player in a virtual one (xvfb-run)"
  xvfb-run -a build/bin/tavimo "$@"
else
  build/bin/tavimo "$@"
fi
