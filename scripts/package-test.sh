#!/bin/sh
# Builds the Debian package from a configured and built tree, unpacks it into
# a temporary root and runs what it installed: `tolvexq --version`, and
# `tolvex` offscreen with the automation hook, quick-connecting to the fake q
# server and running a query. The installed program must keep its home files
# in the user's application-data folder, never beside itself.
#
#   ./scripts/package-test.sh [BUILD_DIR]      (default: build)
set -eu
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
fail() { echo "package-test: $*" >&2; exit 1; }

version=$(sed -n 's/^#define TOLVEX_VERSION "\(.*\)"$/\1/p' "$build/generated/tolvex_version.h")
[ -n "$version" ] || fail "no version in $build/generated/tolvex_version.h"

tmp=$(mktemp -d)
fq=""
trap '[ -n "$fq" ] && kill "$fq" 2>/dev/null; rm -rf "$tmp"' EXIT

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$tmp"/pkg/tolvex_*.deb)
echo "package-test: built $(basename "$deb")"

# What the package declares and holds.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6core6 qt6-qpa-plugins libssl3; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -c "$deb" >"$tmp/contents"
for f in ./usr/bin/tolvex ./usr/bin/tolvexq ./usr/share/applications/tolvex.desktop \
         ./usr/share/icons/hicolor/scalable/apps/tolvex.svg ./usr/share/icons/hicolor/48x48/apps/tolvex.png \
         ./usr/share/tolvex/installed; do
  grep -q " $f\$" "$tmp/contents" || fail "the package lacks $f"
done
# apt can resolve what the package needs on this system.
if [ "$(id -u)" = 0 ]; then
  apt-get install -s -q "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt cannot install the package"; }
fi

root="$tmp/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/tolvex.desktop" || fail "desktop entry not valid"

got=$("$root/usr/bin/tolvexq" --version)
[ "$got" = "tolvexq $version" ] || fail "tolvexq --version said '$got', not 'tolvexq $version'"
if ldd "$root/usr/bin/tolvexq" | grep -Eq 'libQt6(Gui|Widgets)'; then fail "tolvexq links a GUI library"; fi

# The installed program against the fake q server, in a home of its own.
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config"
"$build/tests/fakeq" >"$tmp/port" &
fq=$!
for _ in $(seq 50); do grep -q PORT "$tmp/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/ {print $2}' "$tmp/port")
[ -n "$port" ] || fail "the fake q server did not start"

cat >"$tmp/script" <<SCRIPT
type-box 127.0.0.1:$port
key Return
wait-connected 10000
type-editor til 5
key Ctrl+Return
wait-idle 10000
dump-console $tmp/console.txt
answer OK
command About Tolvex...
quit
SCRIPT
ls -A "$root/usr/bin" >"$tmp/bin-before"
HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  TOLVEX_AUTOMATION="$tmp/script" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/tolvex" >"$tmp/tolvex.log" 2>&1 || { cat "$tmp/tolvex.log" >&2; fail "the installed tolvex failed"; }
grep -Eq "0[^0-9]+1[^0-9]+2[^0-9]+3[^0-9]+4" "$tmp/console.txt" || { cat "$tmp/console.txt" >&2; fail "no result in the console"; }
ls -A "$root/usr/bin" >"$tmp/bin-after"
cmp -s "$tmp/bin-before" "$tmp/bin-after" || fail "the installed program wrote beside itself: $(cat "$tmp/bin-after")"
appdata="$tmp/data/Tamzor/yxTolvex"
ls "$appdata"/queries_*.log >/dev/null 2>&1 || fail "no query log in the application-data folder $appdata"
echo "package-test: tolvexq --version, the desktop entry and the installed tolvex all passed"
