#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh) and runs them under
# wine in a fresh prefix: the core's tests as a Windows program, then
# trelliq-cli.exe against the simulated serial products on COM ports mapped to
# Linux pseudo-terminals and against the simulated low-speed product behind an
# emulated hidraw device, judged against the Linux build's texts and events.
#
#   bash scripts/test-windows.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
started=$(date +%s)

bash "$repo/scripts/build-windows.sh" --tests
# The Linux side: the simulated products and the Linux trelliq-cli, from the
# test build of scripts/test.sh (made here if that has not run).
linux_build="$repo/build-test"
if [[ ! -f "$linux_build/CMakeCache.txt" ]]; then
  bash "$repo/scripts/install-deps.sh"
  cmake -S "$repo" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRELLIQ_BUILD_TESTS=ON -DTRELLIQ_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j"$(nproc)" --target trelliq-cli trelliq-sim trelliq-umockdev-hid-product

# A fresh prefix for this run only. A crash must fail the run: wine's debugger
# would turn it into exit status 0.
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
# One wineserver for the whole run: a program then starts in 0.03 s, not 0.45 s.
wineserver -p
wineboot -i >/dev/null 2>&1
wine_started=$(date +%s)

windows_build="$repo/build-windows"
status=0
echo "test-windows: the core's tests (engine, image file, status texts, frames, interface paths)"
wine "$windows_build/tests/windows/trelliq-core-tests.exe" --gtest_brief=1 || status=1
echo "test-windows: the Windows layer (program path, ports, wide file names, event, interrupts, notices)"
wine "$windows_build/tests/windows/trelliq-windows-system-tests.exe" --gtest_brief=1 || status=1

echo "test-windows: trelliq-cli.exe against the simulated serial products"
python3 "$repo/tests/windows/wine_serial_test.py" --linux-cli "$linux_build/cli/trelliq-cli" \
  --linux-sim "$linux_build/sim/trelliq-sim" --windows-cli "$windows_build/cli/trelliq-cli.exe" \
  --windows-serial-tests "$windows_build/tests/windows/trelliq-windows-serial-tests.exe" || status=1

echo "test-windows: trelliq-cli.exe against the simulated low-speed product on wine's hidraw bus"
python3 "$repo/tests/windows/wine_hid_test.py" --linux-cli "$linux_build/cli/trelliq-cli" \
  --windows-cli "$windows_build/cli/trelliq-cli.exe" \
  --product "$linux_build/tests/protocols/trelliq-umockdev-hid-product" || status=1

echo "test-windows: $(( $(date +%s) - started )) s in all, $(( $(date +%s) - wine_started )) s of them under wine"
exit "$status"
