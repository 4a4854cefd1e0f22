#!/usr/bin/env bash
# Cross-builds trelliq-cli.exe for 64-bit Windows with mingw-w64, linked
# statically: it needs no DLL beyond Windows' own. The windows (Qt) are not
# part of this build; see the README's "Windows" section.
#
#   bash scripts/build-windows.sh             trelliq-cli.exe in build-windows/cli/
#   bash scripts/build-windows.sh --tests     also the Windows test programs (for scripts/test-windows.sh)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-windows"
tests=OFF
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tests) tests=ON; shift ;;
    -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-windows.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

# The cross tools, wine for the tests, and the header-only libraries the
# build takes from the build machine; GoogleTest comes as source.
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
          libcli11-dev nlohmann-json3-dev googletest)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "build-windows: installing ${missing[*]}"
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTRELLIQ_BUILD_UI=OFF -DTRELLIQ_BUILD_BENCH=OFF -DTRELLIQ_BUILD_TESTS="$tests" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

exe="$build/cli/trelliq-cli.exe"
# Only the system's own DLLs may be imported: anything else would have to ship beside the program.
allowed='^(ADVAPI32|bcrypt|HID|KERNEL32|msvcrt|SETUPAPI|SHELL32|USER32|WINMM)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
foreign=$(grep -viE "$allowed" <<<"$imports" || true)
if [[ -n "$foreign" ]]; then
  echo "build-windows: $exe imports DLLs that Windows does not have: $foreign" >&2
  exit 1
fi
echo "build-windows: $exe ($(du -h "$exe" | cut -f1)); it imports $(tr '\n' ' ' <<<"$imports")"
