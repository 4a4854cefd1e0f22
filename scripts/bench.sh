#!/usr/bin/env bash
# Builds (Release, build/) and runs the serial benchmark: one real-time upgrade
# of a 256 KiB image through the simulated product, about 30 s. It prints its
# figures and targets and asserts nothing. Then the HID benchmark: a 64 KiB
# application upgrade through the simulated HID product, about 5 s. Then the
# high-speed benchmark: an 8 MiB application upgrade through the simulated
# high-speed product, about 3 s. Then the station benchmark: 1, 4 and 16
# simultaneous 4 MiB application upgrades through simulated high-speed
# products, one station each, about 7 s.
#
#   bash scripts/bench.sh [--image-size BYTES]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELLIQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target trelliq-bench-serial trelliq-bench-hid trelliq-bench-highspeed \
  trelliq-bench-multi
"$build/bench/trelliq-bench-serial" "$@"
"$build/bench/trelliq-bench-hid"
"$build/bench/trelliq-bench-highspeed"
"$build/bench/trelliq-bench-multi"
