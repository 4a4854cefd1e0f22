#!/usr/bin/env bash
# trelliq-bench-memory: the peak memory of `trelliq-cli --simulate upgrade`
# through the high-speed link for images of 1 MiB, 64 MiB and 512 MiB, as
# /usr/bin/time -v reports it (its maximum resident set size). The tool holds
# no image whole, and the simulated product keeps only its flash's digest, so
# the figure should not grow with the image. The boot-loader kind is written:
# it goes back to back, without the application's pause after each write, so
# 512 MiB take seconds rather than minutes; the memory is the same.
#
#   bash bench/trelliq-bench-memory.sh path/to/trelliq-cli
#
# Benchmarks measure: the target is printed with PASS or FAIL, and the exit
# status is 0 whenever a measurement was made.
set -euo pipefail

cli=${1:?usage: trelliq-bench-memory.sh path/to/trelliq-cli}
sizes_mib=(1 64 512)
target_kib=$((16 * 1024))

[[ -x /usr/bin/time ]] || { echo "trelliq-bench-memory: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
scratch=$(mktemp -d /tmp/trelliq-bench-memory-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

echo "Peak memory of trelliq-cli --simulate upgrade --link usb-high (maximum resident set size)"
for size in "${sizes_mib[@]}"; do
  image="$scratch/image-$size.bin"
  # Pseudo-random bytes, so no page of the image is shared or zero.
  head -c "$((size * 1024 * 1024))" /dev/urandom >"$image"
  report="$scratch/time-$size.txt"
  status=0
  # The job's record goes to a scratch history, not the user's.
  /usr/bin/time -v -o "$report" "$cli" --simulate --history "$scratch/history.db" upgrade --link usb-high \
    --firmware loader "$image" \
    >/dev/null 2>"$scratch/err-$size.txt" || status=$?
  peak_kib=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$report")
  verdict=$(sed -n 's/^trelliq-cli: //p' "$scratch/err-$size.txt" | tail -1)
  pass=FAIL
  if [[ "$status" -eq 0 && -n "$peak_kib" && "$peak_kib" -lt "$target_kib" ]]; then
    pass=PASS
  fi
  printf '  %4d MiB image  peak %7.1f MiB  (target < 16 MiB) %s  exit %d; %s\n' "$size" \
    "$(awk -v kib="${peak_kib:-0}" 'BEGIN { printf "%.1f", kib / 1024 }')" "$pass" "$status" "$verdict"
  rm -f "$image"
done
