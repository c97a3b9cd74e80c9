#!/usr/bin/env bash
# Everything the README's test command does: set-up, the normal build (build/)
# and the sanitizer build (build-asan/, ASan + UBSan), a private test server and
# its check, every test (unit, server, fake) in both builds, the threaded tests
# under ThreadSanitizer (build-tsan/, clang), the fuzz targets for
# a few seconds each (build-fuzz/, clang), and building a program against the
# installed library. The server is stopped on any exit. Exits non-zero when any
# step fails.
#
# Settings: JOBS (default: nproc), TEST_JOBS (tests at once, default 2 x JOBS),
# TARN_FUZZ_SECONDS (default 5).
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
# Most server and fake-server tests spend their time waiting on a peer or a
# time-out, so twice as many tests as cores keep the cores busy.
TEST_JOBS=${TEST_JOBS:-$((2 * JOBS))}
FUZZ_SECONDS=${TARN_FUZZ_SECONDS:-5}
export CTEST_OUTPUT_ON_FAILURE=1
START=$SECONDS

RESULTS=()
FAILED=0
step() {  # step NAME COMMAND...: run one step, record PASS or FAIL
  local name=$1 t0=$SECONDS
  shift
  echo
  echo "==== $name"
  if "$@"; then
    RESULTS+=("PASS  $name ($((SECONDS - t0)) s)")
  else
    RESULTS+=("FAIL  $name ($((SECONDS - t0)) s)")
    FAILED=1
  fi
}

SERVER_STARTED=0
cleanup() {
  if ((SERVER_STARTED)); then
    echo
    echo "==== stopping the test server"
    bash scripts/test-server.sh stop || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

configure_and_build() {  # DIR CMAKE-OPTIONS...
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  # -k 0: a test program that fails to build stops only itself (ctest then
  # reports it as NOT_BUILT).
  cmake --build "$dir" -j "$JOBS" -- -k 0
}

run_ctest() {  # DIR: every label; the log keeps ctest's summary for the end
  local dir=$1
  ctest --test-dir "$dir" -j "$TEST_JOBS" --timeout 600 --no-tests=error 2>&1 | tee "$dir/ctest.log"
  return "${PIPESTATUS[0]}"
}

run_ctest_asan() {
  local -x ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
  local -x UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_ctest "$@"
}

fuzz_build() {
  mkdir -p build-fuzz
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DTARN_FUZZ=ON -DTARN_TESTS=OFF >build-fuzz/configure.log 2>&1 || { cat build-fuzz/configure.log; return 1; }
  cmake --build build-fuzz -j "$JOBS" --target tarn_fuzz -- -k 0
}

# ThreadSanitizer tree (build-tsan/, clang): only the test programs whose
# code runs threads (TARN_TSAN_TESTS in tests/CMakeLists.txt) and what they
# link; any report fails its test.
tsan_build() {
  mkdir -p build-tsan
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DTARN_TSAN=ON -DTARN_TEST_COMPILE_OPTIONS= \
    >build-tsan/configure.log 2>&1 || { cat build-tsan/configure.log; return 1; }
  cmake --build build-tsan -j "$JOBS" --target tarn_tsan_tests -- -k 0
}

run_ctest_tsan() {
  local -x TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp}
  run_ctest build-tsan
}

start_server() {
  bash scripts/test-server.sh start || return 1
  SERVER_STARTED=1
  local e
  e=$(bash scripts/test-server.sh env) || return 1
  eval "$e"
}

fuzz_sources() { compgen -G "tests/fuzz/fuzz_*.cpp" || true; }

run_fuzzer() {  # NAME: one target for FUZZ_SECONDS; its log and exit status in build-fuzz/
  local name=$1 bin=build-fuzz/tests/fuzz/$1 work=build-fuzz/corpus/$1 seed=() d rc=0
  rm -rf "$work"
  mkdir -p "$work"
  for d in "tests/fuzz/corpus/$name" "tests/fuzz/corpus/${name#fuzz_}"; do
    [[ -d $d ]] && seed+=("$d")
  done
  echo "-- $name: ${FUZZ_SECONDS} s${seed:+, seeds from ${seed[*]}}" >"build-fuzz/$name.log"
  "$bin" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "$work" "${seed[@]}" >>"build-fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" >"build-fuzz/$name.rc"
}

# Each target runs single-threaded for its full time: JOBS of them at once.
run_fuzzers() {
  local src name names=() running=0 rc=0
  mkdir -p build-fuzz/artifacts
  for src in $(fuzz_sources); do
    name=$(basename "$src" .cpp)
    names+=("$name")
    rm -f "build-fuzz/$name.rc"
    if ((running >= JOBS)); then
      wait -n || true
      running=$((running - 1))
    fi
    run_fuzzer "$name" &
    running=$((running + 1))
  done
  wait
  for name in "${names[@]}"; do
    head -n 1 "build-fuzz/$name.log"
    if [[ $(cat "build-fuzz/$name.rc" 2>/dev/null) == 0 ]]; then
      tail -n 3 "build-fuzz/$name.log"
    else
      echo "-- $name FAILED (log build-fuzz/$name.log):"
      tail -n 40 "build-fuzz/$name.log"
      rc=1
    fi
  done
  return $rc
}

install_check() {  # install build/ into a temporary prefix and build against it both ways
  local prefix=build/install-check/prefix out=build/install-check
  rm -rf "$out"
  mkdir -p "$out"
  cmake --install build --prefix "$prefix" >"$out/install.log" || return 1
  # Deliverables only: no per-layer archive, no debug information.
  local f bad=0
  for f in $(find "$prefix" -name '*.a'); do
    echo "installed an archive without TARN_INSTALL_ARCHIVES: $f"
    bad=1
  done
  for f in $(find "$prefix" -name '*.so*' -type f); do
    if readelf -S "$f" | grep '\.debug_' >/dev/null; then
      echo "installed with debug information: $f"
      bad=1
    fi
  done
  [[ -f $prefix/lib/tarnwell/TarnCP.o ]] || { echo "the code-page object is not installed"; bad=1; }
  # A module's private headers stay in the source tree.
  for f in $(grep -rl '^// Private to ' "$prefix/include"); do
    echo "installed a private header: $f"
    bad=1
  done
  ((bad == 0)) || return 1
  echo "installed: $(du -sh "$prefix" | cut -f1)"
  cmake -S examples/consumer -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$ROOT/$prefix" >"$out/cmake.log" 2>&1 &&
    cmake --build "$out/cmake" >>"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log"; echo "find_package(Tarnwell) build failed"; return 1; }
  local want got
  want="Tarnwell $(sed -n 's/^project(Tarnwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) (installed)"
  got=$("$out/cmake/tarn_consumer") || return 1
  [[ $got == "$want" ]] || { echo "find_package program printed '$got', not '$want'"; return 1; }
  echo "find_package(Tarnwell): $got"
  local flags
  flags=$(PKG_CONFIG_PATH="$ROOT/$prefix/lib/pkgconfig" pkg-config --cflags --libs tarnwell) || return 1
  # shellcheck disable=SC2086
  g++ -std=c++20 examples/consumer/main.cpp -o "$out/pc_consumer" $flags || return 1
  got=$(LD_LIBRARY_PATH="$ROOT/$prefix/lib" "$out/pc_consumer") || return 1
  [[ $got == "$want" ]] || { echo "pkg-config program printed '$got', not '$want'"; return 1; }
  echo "pkg-config tarnwell:    $got"
}

step "setup" bash scripts/setup.sh || true
[[ ${RESULTS[-1]} == PASS* ]] || { printf '%s\n' "${RESULTS[@]}"; exit 1; }

# Compile time rules the run: the normal tree builds the libraries at -O2 and
# the test programs at -O1, without debug information; the sanitizer tree uses
# -Og with line tables only (-g1), several times faster to compile than -O2 -g,
# with the same findings and usable stack traces. A sanitizer process takes
# about half a second to start and end, so that tree runs each test program
# once with all its cases; the normal tree runs every case in a process of
# its own.
step "build (build/)" configure_and_build build -DTARN_SANITIZE=OFF \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DTARN_TEST_COMPILE_OPTIONS=-O1 \
  -DTARN_TEST_WHOLE_PROGRAMS=OFF
step "sanitizer build (build-asan/, ASan+UBSan)" configure_and_build build-asan -DTARN_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" -DTARN_TEST_COMPILE_OPTIONS= \
  -DTARN_TEST_WHOLE_PROGRAMS=ON
step "test server start" start_server
if ((SERVER_STARTED)); then
  step "test server check" bash scripts/test-server.sh check
else
  RESULTS+=("FAIL  test server check (no server)")
  FAILED=1
fi
step "ctest, all labels (build/)" run_ctest build
step "ctest, all labels (build-asan/)" run_ctest_asan build-asan
step "ThreadSanitizer build (build-tsan/, threaded tests)" tsan_build
step "ctest, threaded tests (build-tsan/, TSan)" run_ctest_tsan

if [[ -n $(fuzz_sources) ]]; then
  step "fuzz build (build-fuzz/, clang)" fuzz_build
  if [[ ${RESULTS[-1]} == PASS* ]]; then
    step "fuzz runs (${FUZZ_SECONDS} s each)" run_fuzzers
  fi
else
  echo
  echo "==== fuzz: no tests/fuzz/fuzz_*.cpp yet"
fi

step "install and build against the installed library" install_check
cleanup
SERVER_STARTED=0

echo
echo "==== summary ($((SECONDS - START)) s)"
printf '%s\n' "${RESULTS[@]}"
total_pass=0 total_fail=0
for dir in build build-asan build-tsan; do
  if [[ -f $dir/ctest.log ]]; then
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -n 1)
    echo "$dir: ${line:-no ctest summary}"
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
      total_fail=$((total_fail + BASH_REMATCH[1]))
      total_pass=$((total_pass + BASH_REMATCH[2] - BASH_REMATCH[1]))
    fi
    sed -n '/^The following tests FAILED:/,$p' "$dir/ctest.log" | grep -vE '^Errors while running CTest' || true
  fi
done
if ((FAILED)); then
  echo "test.sh: FAILED"
else
  echo "test.sh: all steps passed"
fi
echo "total: $total_pass passed, $total_fail failed"
exit $FAILED
