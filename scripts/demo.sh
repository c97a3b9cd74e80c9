#!/usr/bin/env bash
# The README's demo: set-up, build, a throwaway test server, the example
# program (build/examples/tarn_demo) against it, and the server stopped again.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash scripts/setup.sh
mkdir -p build
cmake -S . -B build -G Ninja >build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
cmake --build build -j "${JOBS:-$(nproc)}" --target tarn_demo

# A server of its own, in a fresh directory, so that a test server of this
# checkout (scripts/test.sh) is left alone.
TARN_SERVER_DIR=$(mktemp -d /tmp/tarn-demo-XXXXXX)
export TARN_SERVER_DIR
stop() { bash scripts/test-server.sh stop || true; rm -rf "$TARN_SERVER_DIR"; }
trap stop EXIT
bash scripts/test-server.sh start
eval "$(bash scripts/test-server.sh env)"

echo "---- build/examples/tarn_demo"
build/examples/tarn_demo
