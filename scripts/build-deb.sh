#!/usr/bin/env bash
# Builds the Debian packages trelliq, trelliq-cli and trelliq-sim with
# debhelper (dpkg-buildpackage -us -uc -b), from a copy of the source tree:
#
#   bash scripts/build-deb.sh [OUTPUT_DIR]     default: build-deb/
#
# The copy holds the files git knows (committed or not, untracked ones that
# git does not ignore), so no build tree of the checkout leaks into the
# package. The .deb, .buildinfo and .changes files land in OUTPUT_DIR.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(mkdir -p "${1:-$repo/build-deb}" && cd "${1:-$repo/build-deb}" && pwd)

bash "$repo/scripts/install-deps.sh"

version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source_dir="$work/trelliq-$version"
mkdir -p "$source_dir"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' path; do [[ -e "$path" ]] && printf '%s\0' "$path"; done |
  tar --null -T - -cf -) | tar -C "$source_dir" -xf -

(cd "$source_dir" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
  >"$output/dpkg-buildpackage.log" 2>&1 || {
  tail -40 "$output/dpkg-buildpackage.log" >&2
  echo "build-deb: dpkg-buildpackage failed (whole log: $output/dpkg-buildpackage.log)" >&2
  exit 1
}
rm -f "$output"/*.deb "$output"/*.buildinfo "$output"/*.changes
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$output"/
ls "$output"/*.deb
