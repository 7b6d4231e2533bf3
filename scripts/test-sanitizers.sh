#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests there; any
# report fails its test. Arguments go to ctest (-R service, -L ..., -j ...).
# Slow: on two cores the build takes about 25 minutes and the whole suite
# about 40 (the lab tests most of it); test timeouts are scaled by 4.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-asan}"

[ "${SKIP_SETUP:-}" = 1 ] || bash "$ROOT/scripts/setup.sh"

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
fi
SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
  -DCMAKE_CXX_FLAGS="$SANITIZE" -DCMAKE_C_FLAGS="$SANITIZE" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTEST_TIMEOUT_SCALE=4 -DBUILD_BENCHMARKS=OFF
cmake --build "$BUILD" -j"$(nproc)"

# Every process the tests start (the service, OpenVPN's event helper, the
# callers run as other users) inherits these; a report ends it with an error.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=23${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="exitcode=23${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd "$BUILD"
ctest --output-on-failure --no-tests=error -j"${TEST_JOBS:-2}" "$@"
