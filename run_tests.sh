#!/usr/bin/env bash
# Builds everything and runs the whole test suite through ctest; with
# ZEPHRONS_SANITIZERS=1 (the default under CI) it also runs the tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, then
# with ThreadSanitizer in build-tsan/ (row bands run on every core: a race
# there is a wrong frame).
set -euo pipefail
cd "$(dirname "$0")"
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

if [ "${ZEPHRONS_SANITIZERS:-${CI:+1}}" = "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRONS_SANITIZE=ON >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    ctest --test-dir build-asan -j"$jobs" --output-on-failure

  tsan=-fsanitize=thread
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$tsan" \
    -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" \
    -DCMAKE_MODULE_LINKER_FLAGS="$tsan" >/dev/null
  cmake --build build-tsan -j"$jobs"
  # Tests fork helper programs while threads run; allocation tests ask for
  # more than there is on purpose.
  TSAN_OPTIONS=die_after_fork=0:allocator_may_return_null=1:halt_on_error=1:suppressions="$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan -j"$jobs" --output-on-failure
fi
