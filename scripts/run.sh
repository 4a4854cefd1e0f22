#!/usr/bin/env bash
# Builds Trelliq (Release, build/) and upgrades a product with trelliq-cli.
#
#   bash scripts/run.sh                                  the simulated serial product, a sample image
#                                                        (on a desktop: the window, trelliq --simulate)
#   bash scripts/run.sh --port /dev/ttyUSB0 IMAGE        a real product on a serial port
#   bash scripts/run.sh --port /dev/ttyUSB0 --firmware loader IMAGE
#   bash scripts/run.sh --link usb-low [--firmware loader] [IMAGE]   the simulated HID product (trelliq-cli --simulate)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

port=""
link="serial"
firmware="app"
image=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --port) port="${2:?--port needs a serial port}"; shift 2 ;;
    --firmware) firmware="${2:?--firmware needs app or loader}"; shift 2 ;;
    --link) link="${2:?--link needs serial or usb-low}"; shift 2 ;;
    -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) image="$1"; shift ;;
  esac
done
case "$link" in
  serial) ;;
  usb-low)
    if [[ -n "$port" ]]; then
      echo "run.sh: --link usb-low runs the simulated HID product and takes no --port" >&2
      exit 2
    fi ;;
  *) echo "run.sh: --link takes serial or usb-low" >&2; exit 2 ;;
esac
if [[ -n "$port" && -z "$image" ]]; then
  echo "run.sh: --port needs an image file: scripts/run.sh --port $port IMAGE" >&2
  exit 2
fi

bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELLIQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target trelliq-cli trelliq-sim

# The simulated HID product, in trelliq-cli's own simulated bench: it restarts
# into its boot loader in mid-job, and trelliq-cli tells on standard error
# whether its flash then holds the image.
if [[ "$link" == "usb-low" ]]; then
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-run-XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  if [[ -z "$image" ]]; then
    image="$tmp/sample.bin"
    head -c 65000 /dev/urandom >"$image"
  fi
  echo "Upgrading the simulated HID product with $image ($(stat -c %s "$image") bytes)"
  status=0
  "$build/cli/trelliq-cli" --simulate upgrade --link usb-low --firmware "$firmware" "$image" 2>"$tmp/notes.log" ||
    status=$?
  cat "$tmp/notes.log" >&2
  if [[ $status -ne 0 ]]; then
    echo "FAILED: trelliq-cli exited with status $status"
    exit 1
  fi
  if ! grep -q "flash holds the image" "$tmp/notes.log"; then
    echo "FAILED: the simulated product's flash does not hold the image"
    exit 1
  fi
  echo "OK: the simulated product's flash holds the image"
  exit 0
fi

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
