#!/usr/bin/env bash
# Builds (Release, build/) and runs the serial benchmark: one real-time upgrade
# of a 256 KiB image through the simulated product, about 30 s. It prints its
# figures and targets and asserts nothing. Then the HID benchmark: a 64 KiB
# application upgrade through the simulated HID product, about 5 s. Then the
# high-speed benchmark: an 8 MiB application upgrade through the simulated
# high-speed product and the same through trelliq-cli --json, about 6 s. Then
# the station benchmark: 1, 4, 8 and 16 simultaneous 4 MiB application
# upgrades through simulated high-speed products, one station each, on every
# processor and on two, about 25 s. Then the bridge benchmark: the serial job
# behind a USB-serial bridge holding each answer 0, 1 and 16 ms, about 100 s.
# Then the peak memory of trelliq-cli --simulate for 1, 64 and 512 MiB images,
# about 20 s.
#
#   bash scripts/bench.sh [--image-size BYTES]   (the size of the serial and bridge jobs)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

bash "$repo/scripts/install-deps.sh"
(cd "$repo" && cmake --preset release >/dev/null)
cmake --build "$build" -j"$(nproc)" --target trelliq-bench-serial trelliq-bench-hid trelliq-bench-highspeed \
  trelliq-bench-multi trelliq-bench-bridge trelliq-cli
"$build/bench/trelliq-bench-serial" "$@"
"$build/bench/trelliq-bench-hid"
"$build/bench/trelliq-bench-highspeed"
"$build/bench/trelliq-bench-multi"
"$build/bench/trelliq-bench-bridge" "$@"
bash "$repo/bench/trelliq-bench-memory.sh" "$build/cli/trelliq-cli"
