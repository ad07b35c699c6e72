#!/bin/sh
# Renders the pictures of Tolvex under Xvfb at 1600x1000, in the light and
# the dark look (Fusion Light, Fusion Dark), against the fake q server of
# the tests: the main window after a query into a table (a few scripts in
# the File View, the Server View with a folder and servers), the Graph
# dialog charting that table, the Settings dialog, the server connection
# dialog, and the main window with the Namespace Explorer holding the
# server's names beside the Results History pane, then the Watch pane.
#
#   ./scripts/screenshot-pictures.sh [OUTDIR]      (default: pictures)
#
# Files written: main-light.png, main-dark.png, chart-light.png, chart-dark.png,
# settings-light.png, settings-dark.png, server-connection-light.png,
# server-connection-dark.png, history-light.png, history-dark.png,
# panes-light.png, panes-dark.png.
# Uses temporary home folders and settings files; yours are not touched.
set -e
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-pictures}")
build=${BUILD_DIR:-build}
mkdir -p "$out"

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target tolvex fakeq

tmp=$(mktemp -d)
trap 'kill "$fq" 2>/dev/null || true; rm -rf "$tmp"' EXIT

# The fake server prints "PORT <n>" and serves until it is ended.
"$build/tests/fakeq" > "$tmp/port" &
fq=$!
for _ in $(seq 50); do grep -q PORT "$tmp/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/ {print $2}' "$tmp/port")
[ -n "$port" ] || { echo "fake q server did not start" >&2; exit 1; }

# A small project folder for the File View and the editor.
mkdir -p "$tmp/project/tick" "$tmp/project/lib"
printf 'trade:([] time:`timespan$(); sym:`symbol$(); px:`float$(); size:`long$())\n' > "$tmp/project/tick/schema.q"
printf '/ utilities\nvwap:{[p;s] s wavg p}\n' > "$tmp/project/lib/util.q"
printf '\\l tick/schema.q\n' > "$tmp/project/init.q"
printf 'notes\n' > "$tmp/project/README.txt"

for look in light dark; do
  case $look in light) code=210 ;; dark) code=211 ;; esac
  home="$tmp/home-$look"
  config="$tmp/config-$look"
  mkdir -p "$home" "$config/Tamzor"
  printf '`:127.0.0.1:%s`Prod`Trade\r\n`:127.0.0.1:%s`Prod`Risk\r\n`:127.0.0.1:%s`Dev`Local tick\r\n' \
    "$port" "$port" "$port" > "$home/Servers.cfg"
  printf '[Settings]\nApplicationLook=%s\nLastTreePath=%s\n' "$code" "$tmp/project/lib/util.q" \
    > "$config/Tamzor/yxTolvex.ini"
  # The dialog's run starts from the same settings, with no server to return to.
  mkdir -p "$config-dialog/Tamzor"
  cp "$config/Tamzor/yxTolvex.ini" "$config-dialog/Tamzor/"
  # The panes' run reads the server's names on connecting.
  mkdir -p "$config-panes/Tamzor"
  cp "$config/Tamzor/yxTolvex.ini" "$config-panes/Tamzor/"
  printf 'QLoadNSOnConnect=1\n' >> "$config-panes/Tamzor/yxTolvex.ini"
  cat > "$tmp/script-$look" <<SCRIPT
type-box 127.0.0.1:$port
key Return
wait-connected 5000
type-editor / today's trades\nselect from trade
key Ctrl+Return
wait-idle 10000
wait 800
screenshot $out/main-$look.png
command Chart grid content
wait 800
screenshot-dialog $out/chart-$look.png
key Escape
wait 300
command Settings...
wait 600
screenshot-dialog $out/settings-$look.png
key Escape
wait 300
quit
SCRIPT
  # The server connection dialog, as a failed quick connect opens it.
  cat > "$tmp/dialog-$look" <<SCRIPT
type-box 127.0.0.1:1
command Quick Connect
wait 800
screenshot-dialog $out/server-connection-$look.png
key Escape
wait 300
quit
SCRIPT
  # The panes in use.
  cat > "$tmp/panes-$look" <<SCRIPT
type-box 127.0.0.1:$port
key Return
wait-connected 5000
type-editor select from trade
key Ctrl+Return
wait-idle 10000
show-pane Namespace Explorer
wait-for namespace-tree trade 10000
show-pane Results History
wait 800
screenshot $out/history-$look.png
show-pane Watch
wait 300
screenshot $out/panes-$look.png
quit
SCRIPT
  for run in script dialog panes; do
    case $run in script) cfg=$config ;; dialog) cfg=$config-dialog ;; panes) cfg=$config-panes ;; esac
    (cd "$tmp/project" && XDG_CONFIG_HOME="$cfg" TOLVEX_AUTOMATION="$tmp/$run-$look" QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1600x1000x24" "$OLDPWD/$build/src/tolvex" "--homedir:$home")
  done
done
echo "pictures in $out:"
ls "$out"
