#!/bin/sh
# Installs what is missing, builds everything and runs every test, then
# builds the Debian package and runs the program it installs.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
(cd build && ctest --output-on-failure -j2 --timeout 600)
# The Debian package, installed into a temporary root and run from there.
./scripts/package-test.sh build
