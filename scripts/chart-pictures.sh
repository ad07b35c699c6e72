#!/bin/sh
# Renders the chart of a fixed table in each plot style (and the Graph
# dialog, and a zoomed view) to PNG files, without a display.
#
#   ./scripts/chart-pictures.sh [OUTDIR]      (default: chart-pictures)
set -e
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-chart-pictures}")
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target chart_pictures
QT_QPA_PLATFORM=offscreen "$build/tests/chart_pictures" "$out"
