#!/bin/sh
# Checks what the compiler does not: the layering rules and the source
# format. scripts/test.sh runs it after the build (so CI does).
#
#   scripts/check-source.sh [BUILD_DIR]     (BUILD_DIR: build)
#
# Layers:
#   src/kdb/core                 plain C++ and OpenSSL: no Qt header at all,
#                                and no header of the rest of the program
#   src/base, src/kdb, src/cli   QtCore alone: no QtGui or QtWidgets header,
#                                and no header of the interface folders
#   tolvexq                      not linked with QtGui or QtWidgets
#   every library                includes headers of its own folder and of
#                                the libraries src/CMakeLists.txt declares it
#                                depends on (directly or through others)
#                                only; tolvexq (src/cli) those of tolvex_kdb
# Format: every .cpp and .h under src/ tests/ bench/ fuzz/ as clang-format
# writes it with the project's .clang-format.
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
failed=0

fail() {
    echo "check-source: $*" >&2
    failed=1
}

# Project and system headers included by the files of the given folders
# (not their subfolders), as "file:line:header".
includes() {
    for dir in "$@"; do
        for f in "$dir"/*.cpp "$dir"/*.h; do
            [ -f "$f" ] || continue
            sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$f" |
                while read -r h; do echo "$f:$h"; done
        done
    done
}

# The header names that QtGui and QtWidgets install ("QColor", "qwidget.h").
qt_headers=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)
if [ -z "$qt_headers" ] || [ ! -d "$qt_headers/QtGui" ]; then
    gui_dir=$(find /usr/include /usr/local/include -maxdepth 3 -type d -name QtGui -path '*qt6*' 2>/dev/null | head -n 1)
    qt_headers=${gui_dir%/QtGui}
fi
if [ -z "$qt_headers" ] || [ ! -d "$qt_headers/QtGui" ]; then
    fail "cannot find the Qt 6 headers (QtGui)"
else
    gui_names=$(mktemp)
    trap 'rm -f "$gui_names"' EXIT
    for m in QtGui QtWidgets; do
        echo "$m"
        ls "$qt_headers/$m"
    done | sort -u >"$gui_names"
fi

# src/kdb/core: no Qt, only its own headers.
for entry in $(includes src/kdb/core); do
    h=${entry#*:}
    case "$h" in
    Q* | q*.h | Qt*/*) fail "${entry%%:*} includes <$h>: the kdb+ core does not use Qt" ;;
    kdb/core/*) ;;
    base/* | kdb/* | ui/* | workbench/* | editor/* | results/* | explorer/* | servers/* | debugger/* | fileview/* | app/* | cli/*)
        fail "${entry%%:*} includes \"$h\": the kdb+ core uses no other part of the program" ;;
    esac
done

# src/base, src/kdb, src/cli: QtCore only, and nothing from the interface.
for entry in $(includes src/base src/kdb src/cli); do
    f=${entry%%:*}
    h=${entry#*:}
    name=${h##*/}
    case "$h" in
    QtGui/* | QtWidgets/*) fail "$f includes <$h>: no QtGui or QtWidgets below the interface" ;;
    ui/* | workbench/* | editor/* | results/* | explorer/* | servers/* | debugger/* | fileview/* | app/*)
        fail "$f includes \"$h\": the base, the kdb+ subsystem and tolvexq use no interface code" ;;
    base/* | kdb/*) ;;
    *)
        if [ -n "${gui_names:-}" ] && grep -qx "$name" "$gui_names"; then
            fail "$f includes <$h>, a QtGui or QtWidgets header: no QtGui or QtWidgets below the interface"
        fi
        ;;
    esac
done

# Every pair of libraries: an include is allowed only along a declared
# dependency. The libraries, their folders and their DEPS come from
# src/CMakeLists.txt (one "tolvex_library(NAME DIR ... DEPS ...)" each).
libs=$(mktemp)
trap 'rm -f "${gui_names:-}" "$libs"' EXIT
tr '\n' ' ' <src/CMakeLists.txt | sed 's/tolvex_library(/\n&/g' | sed -n 's/^tolvex_library(\([^)]*\)).*/\1/p' |
    while read -r name dir rest; do
        dir=${dir#\$\{CMAKE_CURRENT_SOURCE_DIR\}/}
        deps=$(echo " $rest " | sed -n 's/.* DEPS \(.*\)/\1/p' | tr ' ' '\n' | grep '^tolvex_' | tr '\n' ' ')
        echo "$name $dir $deps"
    done >"$libs"
# tolvexq is built from src/cli with tolvex_kdb.
echo "tolvexq cli tolvex_kdb tolvex_version" >>"$libs"
[ -s "$libs" ] || fail "no tolvex_library found in src/CMakeLists.txt"

# The library whose folder holds a header path ("results/chart/x.h" ->
# tolvex_chart): the longest folder that is a prefix.
owner() {
    hdir=${1%/*}
    best=
    bestlen=0
    while read -r name dir deps; do
        case "$hdir/" in
        "$dir"/*)
            if [ ${#dir} -gt "$bestlen" ]; then
                best=$name
                bestlen=${#dir}
            fi
            ;;
        esac
    done <"$libs"
    echo "$best"
}

# A library and every library it depends on, one a line.
closure() {
    seen=" "
    todo=$1
    while [ -n "$todo" ]; do
        next=
        for l in $todo; do
            case "$seen" in *" $l "*) continue ;; esac
            seen="$seen$l "
            next="$next $(awk -v n="$l" '$1 == n { for (i = 3; i <= NF; i++) printf "%s ", $i }' "$libs")"
        done
        todo=$(echo $next)
    done
    echo $seen | tr ' ' '\n'
}

while read -r name dir deps; do
    allowed=$(closure "$name")
    for entry in $(includes "src/$dir"); do
        f=${entry%%:*}
        h=${entry#*:}
        case "$h" in */*) ;; *) continue ;; esac
        [ -f "src/$h" ] || continue
        o=$(owner "$h")
        [ -n "$o" ] || continue
        echo "$allowed" | grep -qx "$o" ||
            fail "$f includes \"$h\" of $o, which $name does not depend on (src/CMakeLists.txt)"
    done
done <"$libs"

# tolvexq's libraries.
if [ -x "$build/src/tolvexq" ]; then
    linked=$(ldd "$build/src/tolvexq" | grep -E 'libQt[0-9]*(Gui|Widgets)' || true)
    [ -n "$linked" ] && fail "tolvexq is linked with QtGui or QtWidgets: $linked"
else
    fail "$build/src/tolvexq is missing: build first"
fi

# The format.
if ! command -v clang-format >/dev/null 2>&1; then
    fail "clang-format is not installed (scripts/install-deps.sh installs it)"
else
    files=$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
        'fuzz/*.cpp' 'fuzz/*.h' 2>/dev/null)
    [ -n "$files" ] || files=$(find src tests bench fuzz -name '*.cpp' -o -name '*.h')
    for f in $files; do
        [ -f "$f" ] || continue
        clang-format --dry-run --Werror "$f" >/dev/null 2>&1 ||
            fail "$f is not formatted: run clang-format -i $f"
    done
fi

[ "$failed" = 0 ] && echo "check-source: layers and format are right"
exit "$failed"
