#!/usr/bin/env bash
# Builds Trelliq (Release, build/) and upgrades a product with trelliq-cli.
#
#   bash scripts/run.sh                                  the simulated serial product, a sample image
#                                                        (on a desktop: the window, trelliq --simulate)
#   bash scripts/run.sh --port /dev/ttyUSB0 IMAGE        a real product on a serial port
#   bash scripts/run.sh --port /dev/ttyUSB0 --firmware loader IMAGE
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

port=""
firmware="app"
image=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --port) port="${2:?--port needs a serial port}"; shift 2 ;;
    --firmware) firmware="${2:?--firmware needs app or loader}"; shift 2 ;;
    -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) image="$1"; shift ;;
  esac
done
if [[ -n "$port" && -z "$image" ]]; then
  echo "run.sh: --port needs an image file: scripts/run.sh --port $port IMAGE" >&2
  exit 2
fi

bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELLIQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target trelliq-cli trelliq-sim

# On a desktop, with no real port asked for: the program's window against the simulated product bench.
if [[ -z "$port" && -z "$image" && -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  cmake --build "$build" -j"$(nproc)" --target trelliq
  exec "$build/ui/trelliq" --simulate
fi

cli="$build/cli/trelliq-cli"
if [[ -n "$port" ]]; then
  exec "$cli" upgrade --link serial --port "$port" --firmware "$firmware" "$image"
fi

# The simulated product: a serial boot loader on a pseudo-terminal.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-run-XXXXXX")
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/sim/trelliq-sim" serial --link "$tmp/ttySIM0" --save-flash "$tmp/flash.bin" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -e "$tmp/ttySIM0" ]] && break
  sleep 0.05
done
if [[ ! -e "$tmp/ttySIM0" ]]; then
  echo "run.sh: the simulated product did not start:" >&2
  cat "$tmp/sim.log" >&2
  exit 1
fi

if [[ -z "$image" ]]; then
  # 64 KiB less 536 bytes: not a whole number of 256-byte blocks, to show how the last block is filled.
  image="$tmp/sample.bin"
  head -c 65000 /dev/urandom >"$image"
fi
length=$(stat -c %s "$image")
echo "Upgrading the simulated product on $tmp/ttySIM0 with $image ($length bytes)"

status=0
"$cli" upgrade --link serial --port "$tmp/ttySIM0" --firmware "$firmware" "$image" || status=$?

if [[ $status -ne 0 ]]; then
  sed 's/^/simulator: /' "$tmp/sim.log"
  echo "FAILED: trelliq-cli exited with status $status"
  exit 1
fi
# The product saves its flash once it has given its final answer.
flashed=$(( (length + 255) / 256 * 256 ))
for _ in $(seq 100); do
  [[ -f "$tmp/flash.bin" && $(stat -c %s "$tmp/flash.bin") -eq $flashed ]] && break
  sleep 0.05
done
sed 's/^/simulator: /' "$tmp/sim.log"
if [[ ! -f "$tmp/flash.bin" ]]; then
  echo "FAILED: the simulated product saved no flash"
  exit 1
fi
actual=$(stat -c %s "$tmp/flash.bin")
if [[ $actual -ne $flashed ]]; then
  echo "FAILED: the flash holds $actual bytes, expected $flashed"
  exit 1
fi
if ! cmp -s -n "$length" "$image" "$tmp/flash.bin"; then
  echo "FAILED: the flash differs from the image"
  exit 1
fi
echo "OK: the flash holds $flashed bytes; its first $length bytes equal the image"
