#!/usr/bin/env bash
# Builds everything and runs the whole test suite through ctest; with
# ZEPHRONS_SANITIZERS=1 (the default under CI) it also runs the whole suite
# built with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/,
# then the tests labelled "threads" (row runner, fixed bands, the host's
# render loop and a table of plug-ins from every family) built with
# ThreadSanitizer in build-tsan/: a race there is a wrong frame.
set -euo pipefail
cd "$(dirname "$0")"
jobs="$(nproc)"
started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s)"; }

phase "release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
phase "release tests"
ctest --test-dir build -j"$jobs" --output-on-failure

if [ "${ZEPHRONS_SANITIZERS:-${CI:+1}}" = "1" ]; then
  # Line tables only: reports keep file and line, and full debug information
  # under the sanitizers would make the build ten times slower.
  lines="-O2 -g1 -DNDEBUG"
  phase "ASan+UBSan build"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRONS_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$lines" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$lines" \
    -DZEPHRONS_BENCHMARKS=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  phase "ASan+UBSan tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    ctest --test-dir build-asan -j"$jobs" --output-on-failure

  phase "TSan build"
  tsan=-fsanitize=thread
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$tsan" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$lines" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$lines" \
    -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" \
    -DCMAKE_MODULE_LINKER_FLAGS="$tsan" -DZEPHRONS_BENCHMARKS=OFF >/dev/null
  cmake --build build-tsan -j"$jobs"
  phase "TSan tests"
  # Tests fork helper programs while threads run; allocation tests ask for
  # more than there is on purpose.
  TSAN_OPTIONS=die_after_fork=0:allocator_may_return_null=1:halt_on_error=1:suppressions="$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan -j"$jobs" -L threads --output-on-failure
fi
phase "done"
