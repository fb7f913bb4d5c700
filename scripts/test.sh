#!/usr/bin/env bash
# Installs what is missing, builds the project with sanitizers and runs every test:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, all tests
#   build-tsan  ThreadSanitizer, the tests labelled "threaded"
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh test

werror=OFF
[ "${CI:-}" = true ] && werror=ON
jobs=$(nproc)

build() {  # build <dir> <sanitizers>
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=$werror \
        -DZV_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j "$jobs"
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

status=0
build build-asan "address,undefined"
(cd build-asan && ctest --output-on-failure -j "$jobs" "$@") || status=1

build build-tsan "thread"
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L threaded "$@") || status=1

exit $status
