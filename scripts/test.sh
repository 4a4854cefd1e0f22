#!/usr/bin/env bash
# Builds Trelliq with its tests and runs them with CTest.
#
#   bash scripts/test.sh                     all tests, build-test/
#   bash scripts/test.sh --sanitize address  all tests under AddressSanitizer and UBSan, build-address/
#   bash scripts/test.sh --sanitize thread   the link, protocol, engine and jobs tests under ThreadSanitizer, build-thread/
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
  "") preset=dev ;;
  address) preset=asan ;;
  thread) preset=tsan ;;
  *) echo "test.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac

bash "$repo/scripts/install-deps.sh"

# The builds are CMakePresets.json's: line tables only (enough for every
# sanitizer report and backtrace), and the thread build makes only the link,
# protocol, engine and jobs test executables it runs, without the windows.
# Warnings fail the build unless TRELLIQ_WERROR=OFF is in the environment.
jobs=$(nproc)
cd "$repo"
cmake --preset "$preset" -DTRELLIQ_WERROR="${TRELLIQ_WERROR:-ON}" >/dev/null
cmake --build --preset "$preset" -j"$jobs"

# Stop at the first report, no suppressions (the presets' environments); the
# thread run picks its tests by the area label each carries (tests/CMakeLists.txt).
# A selection that finds no test is a failure, not a pass.
ctest --preset "$preset" -j"$jobs" "${ctest_args[@]}"
