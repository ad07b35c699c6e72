#!/bin/sh
# Installs what is missing, builds Tolvex in Release and starts it.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2 --target tolvex tolvexq
exec ./build/src/tolvex "$@"
