#!/usr/bin/env bash
# Builds Trelliq with its tests and runs them with CTest.
#
#   bash scripts/test.sh                     all tests, build-test/
#   bash scripts/test.sh --sanitize address  all tests under AddressSanitizer and UBSan, build-address/
#   bash scripts/test.sh --sanitize thread   the link, protocol and engine tests under ThreadSanitizer, build-thread/
#
# Extra arguments after -- go to ctest (for example -- -R ComPort).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=""
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize) sanitize="${2:?--sanitize needs address or thread}"; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$sanitize" in
  "") build="$repo/build-test" ;;
  address|thread) build="$repo/build-$sanitize" ;;
  *) echo "test.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac

bash "$repo/scripts/install-deps.sh"

jobs=$(nproc)
# The thread run tests no window, so its build leaves the windows out.
build_ui=ON
[[ "$sanitize" == "thread" ]] && build_ui=OFF
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLIQ_SANITIZE="$sanitize" \
  -DTRELLIQ_BUILD_TESTS=ON -DTRELLIQ_BUILD_BENCH=OFF -DTRELLIQ_BUILD_UI="$build_ui" >/dev/null
cmake --build "$build" -j"$jobs"

# Stop at the first report; no suppressions.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

selection=()
if [[ "$sanitize" == "thread" ]]; then
  # The tests of the link, protocol and engine executables, by the area label
  # each test carries (tests/CMakeLists.txt).
  selection=(-L '^(links|protocols|engine)$')
fi

# A selection that finds no test is a failure, not a pass.
ctest --test-dir "$build" --no-tests=error --output-on-failure -j"$jobs" "${selection[@]}" "${ctest_args[@]}"
