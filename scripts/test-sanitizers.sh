#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests there; any
# report fails its test. Arguments go to ctest (-R service, -L ..., -j ...).
# Measured on two shared cores: the build about 15 minutes from scratch, the
# whole suite about 5; test timeouts are scaled by 4.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-asan}"

[ "${SKIP_SETUP:-}" = 1 ] || bash "$ROOT/scripts/setup.sh"

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
fi
# Without UBSan's vptr check: it tests memory by writing it to a pipe, which
# fails when a test runs the service out of descriptors, and then reports a
# valid object as of the wrong type.
SANITIZE="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
  -DCMAKE_CXX_FLAGS="$SANITIZE" -DCMAKE_C_FLAGS="$SANITIZE" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTEST_TIMEOUT_SCALE=4 -DBUILD_BENCHMARKS=OFF
cmake --build "$BUILD" -j"$(nproc)"

# Every process the tests start inherits these (the service, the callers run
# as other users; not OpenVPN's event helper, which OpenVPN starts with its own
# environment). A report ends the process with an error and is also written
# to a folder of its own: a process whose exit no test checks (a service a test
# stops) still fails the run.
REPORTS="$BUILD/sanitizer-reports"
rm -rf "$REPORTS" && mkdir -p "$REPORTS" && chmod 1777 "$REPORTS"
# Full unwinding at each allocation: Qt is built without frame pointers, and a
# suppression (sanitizers/lsan.supp, Qt's own leaks) must see the Qt frames.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=23:fast_unwind_on_malloc=0:log_path=$REPORTS/asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd "$BUILD"
status=0
ctest --output-on-failure --no-tests=error -j"${TEST_JOBS:-2}" "$@" || status=$?
reports="$(grep -l -E 'ERROR: |runtime error' "$REPORTS"/* 2>/dev/null || true)"
if [ -n "$reports" ]; then
  for report in $reports; do echo "== $report"; cat "$report"; done
  echo "sanitizer reports above" >&2
  status=1
fi
exit "$status"
