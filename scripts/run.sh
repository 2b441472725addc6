#!/bin/sh
# Installs what is missing, builds, and runs the main job. For now the build
# only has the core library; later steps start a local node and the wallet.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
echo "built: build/libzol_core.a, build/lib/libzol.so"
