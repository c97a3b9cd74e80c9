#!/usr/bin/env bash
# Builds the benchmarks and runs the comparison with the C connector against
# the private test server (started when it is not running).
#
#   scripts/bench.sh [options of tarn_bench_compare, e.g. --runs 7 --only 1,3a]
#   scripts/bench.sh monitor [--runs N]   the trace points' cost (no server)
#   scripts/bench.sh dump [--runs N --only d,du,dx,r,ru,rx]   the dump writer beside
#       mariadb-dump, the batch executor beside the mariadb client
#
# BUILD_DIR (default build-bench) is the build directory; BENCH_JOBS (default 3)
# the number of parallel compile jobs.
set -euo pipefail
ROOT=$(dirname "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")")
BUILD=${BUILD_DIR:-$ROOT/build-bench}

if [[ ${1:-} == monitor ]]; then
  shift
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j"${BENCH_JOBS:-3}" tarn_bench_monitor
  exec "$BUILD/bench/tarn_bench_monitor" "$@"
fi

pkg-config --exists libmariadb ||
  { echo "bench: needs the C connector: apt-get install libmariadb-dev" >&2; exit 1; }

"$ROOT/scripts/test-server.sh" start
eval "$("$ROOT/scripts/test-server.sh" env)"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >/dev/null

if [[ ${1:-} == dump ]]; then
  shift
  ninja -C "$BUILD" -j"${BENCH_JOBS:-3}" tarn_bench_dump
  exec "$BUILD/bench/tarn_bench_dump" --host "$TARN_TEST_HOST" --port "$TARN_TEST_PORT" \
    --user "$TARN_TEST_USER" --password "$TARN_TEST_PASSWORD" "$@"
fi

ninja -C "$BUILD" -j"${BENCH_JOBS:-3}" tarn_bench_compare
exec "$BUILD/bench/tarn_bench_compare" --host "$TARN_TEST_HOST" --port "$TARN_TEST_PORT" \
  --user "$TARN_TEST_USER" --password "$TARN_TEST_PASSWORD" --ca "${TARN_TEST_CA:-}" "$@"
