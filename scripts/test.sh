#!/bin/sh
# Installs what is missing, builds everything, runs every test and the
# source checks (layering rules and format, scripts/check-source.sh), then
# builds the Debian package and runs the programs it installs.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# A compiler cache, where the machine has one, only saves time: the objects
# it gives back are those the compiler would make.
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $launcher
cmake --build build -j2
status=0
(cd build && ctest --output-on-failure -j2 --timeout 600) || status=1
./scripts/check-source.sh build || status=1
# The Debian package, installed into a temporary root and run from there.
./scripts/package-test.sh build || status=1
exit $status
