#!/bin/sh
# Starts Tolvex under Xvfb against the fake q server, connects through the
# quick-connect box, runs a query from the editor and saves a PNG picture of
# the main window.
#
#   ./scripts/screenshot.sh [output.png]      (default: tolvex-window.png)
#
# Uses a temporary home folder and settings file; your own are not touched.
set -e
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-tolvex-window.png}")
build=${BUILD_DIR:-build}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target tolvex fakeq

tmp=$(mktemp -d)
trap 'kill "$fq" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config"
: > "$tmp/home/Servers.cfg"

# The fake server prints "PORT <n>" and serves until it is ended.
"$build/tests/fakeq" > "$tmp/port" &
fq=$!
for _ in $(seq 50); do grep -q PORT "$tmp/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/ {print $2}' "$tmp/port")
[ -n "$port" ] || { echo "fake q server did not start" >&2; exit 1; }

cat > "$tmp/script" <<SCRIPT
type-box 127.0.0.1:$port
key Return
wait-connected 5000
type-editor ([] sym:\`a\`b\`c; px:1.5 2.5 3.5)
key Ctrl+Return
wait-idle 10000
wait 500
screenshot $out
quit
SCRIPT

XDG_CONFIG_HOME="$tmp/config" TOLVEX_AUTOMATION="$tmp/script" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x900x24" "$build/src/tolvex" "--homedir:$tmp/home"
echo "saved $out"
