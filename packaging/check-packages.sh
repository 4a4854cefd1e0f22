#!/usr/bin/env bash
# Builds the Debian packages and checks them as a line PC would receive them:
#
#   bash packaging/check-packages.sh [OUTPUT_DIR]     default: build-deb/
#
# scripts/build-deb.sh makes trelliq, trelliq-cli and trelliq-sim with
# debhelper; lintian must find no error and no warning in them. They are then
# installed with dpkg into an empty root (its own dpkg database, the
# maintainer scripts run outside a chroot and leave this machine's udev alone),
# where each package's files, the desktop entry, the metainfo, the manual
# pages, the completion and the programs themselves are checked, a simulated
# upgrade among them. Last they are removed and purged, and the root must hold
# nothing but dpkg's own database. Nothing is installed on this machine.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(mkdir -p "${1:-$repo/build-deb}" && cd "${1:-$repo/build-deb}" && pwd)
version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
  echo "check-packages: FAILED: $*" >&2
  failures=$((failures + 1))
}

bash "$repo/scripts/build-deb.sh" "$output" >/dev/null
packages=(trelliq trelliq-cli trelliq-sim)
debs=()
for package in "${packages[@]}"; do
  debs+=("$output/${package}_${version}_${arch}.deb")
  [[ -f "${debs[-1]}" ]] || { echo "check-packages: no ${debs[-1]}" >&2; exit 1; }
done

# Debian's own standard: no error, no warning (overrides, with their reasons,
# live in debian/*.lintian-overrides).
lintian --fail-on error,warning --no-tag-display-limit "$output/trelliq_${version}_${arch}.changes" 2>&1 |
  grep -v '^running with root privileges' >"$stage/lintian" || true
if ! lintian --fail-on error,warning "$output/trelliq_${version}_${arch}.changes" >/dev/null 2>&1; then
  cat "$stage/lintian" >&2
  fail "lintian reports errors or warnings"
fi

# What each package holds, and what it needs: the command-line package runs
# without Qt, on a line PC without a desktop.
contents() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort; }
expect_files() {
  local deb=$1
  shift
  printf '%s\n' "$@" | sort >"$stage/expected"
  contents "$deb" | grep -v '^/usr/share/doc/' >"$stage/packaged"
  diff -u "$stage/expected" "$stage/packaged" >&2 || fail "$(basename "$deb") holds other files than these"
}
icons=()
for size in 16 32 48 64 128 256; do
  icons+=("/usr/share/icons/hicolor/${size}x${size}/apps/trelliq.png")
done
expect_files "${debs[0]}" /usr/bin/trelliq /usr/share/applications/trelliq.desktop \
  /usr/share/metainfo/com.orvane.trelliq.metainfo.xml /usr/share/man/man1/trelliq.1.gz "${icons[@]}" \
  /usr/share/trelliq/translations/trelliq_en.qm
expect_files "${debs[1]}" /usr/bin/trelliq-cli /lib/udev/rules.d/60-trelliq.rules \
  /usr/share/bash-completion/completions/trelliq-cli /usr/share/man/man1/trelliq-cli.1.gz \
  /usr/share/metainfo/com.orvane.trelliq.cli.metainfo.xml
expect_files "${debs[2]}" /usr/bin/trelliq-sim /usr/share/man/man1/trelliq-sim.1.gz
for deb in "${debs[@]}"; do
  for file in copyright changelog.gz; do
    contents "$deb" | grep -qx "/usr/share/doc/$(dpkg-deb -f "$deb" Package)/$file" || fail "$(basename "$deb") lacks its $file"
  done
done
depends_of() { dpkg-deb -f "$1" Depends; }
has_depend() { [[ ", $(depends_of "$1")," == *", $2"[\ ,]* ]]; }
for package in trelliq-cli fonts-noto-cjk qt6-translations-l10n libqt6widgets6 libc6; do
  has_depend "${debs[0]}" "$package" || fail "trelliq does not depend on $package: $(depends_of "${debs[0]}")"
done
for package in libudev1 libusb-1.0-0 libsqlite3-0 libc6; do
  has_depend "${debs[1]}" "$package" || fail "trelliq-cli does not depend on $package: $(depends_of "${debs[1]}")"
done
[[ "$(depends_of "${debs[1]}")" != *libqt* ]] || fail "trelliq-cli needs Qt: $(depends_of "${debs[1]}")"
size=$(dpkg-deb -f "${debs[1]}" Installed-Size)
((size < 2048)) || fail "trelliq-cli installs $size KiB"

# Into an empty root. The programs' libraries are this machine's, so the
# dependencies are not installed there.
root="$stage/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
in_root() { dpkg --root="$root" --force-script-chrootless --force-not-root "$@"; }
in_root --force-depends -i "${debs[@]}" >"$stage/dpkg-install.log" 2>&1 ||
  { cat "$stage/dpkg-install.log" >&2; fail "dpkg could not install the packages"; }
for package in "${packages[@]}"; do
  [[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$package") == "ii " ]] ||
    fail "$package is not installed in the root"
done
for size in 16 32 48 64 128 256; do
  file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/trelliq.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x${size} icon is not a PNG of that size"
done

# The desktop entry and the metainfo, alone and together with the icon.
desktop-file-validate "$root/usr/share/applications/trelliq.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.orvane.trelliq.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.orvane.trelliq.cli.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate of the command line's metainfo"
appstreamcli validate-tree --no-net "$root/usr" >/dev/null || fail "appstreamcli validate-tree"

# The manual pages: no warning from man, and every command and option the
# programs' own help names is in the page.
manual_text() { zcat "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\(dq/"/g'; }
for page in trelliq trelliq-cli trelliq-sim; do
  file="$root/usr/share/man/man1/$page.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "man warns about $page(1): $warnings"
done
covers() {
  local page=$1 program=$2 help word text
  shift 2
  text=$(manual_text "$root/usr/share/man/man1/$page.1.gz")
  for command in "" "$@"; do
    # shellcheck disable=SC2086
    help=$("$root/usr/bin/$program" $command --help 2>&1 || true)
    for word in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u) \
                $(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | awk 'NR > 1 && NF { print $1 }'); do
      grep -qF -- "$word" <<<"$text" ||
        fail "$page(1) does not mention $word of '$program $command --help'"
    done
  done
}
cli_commands=$("$root/usr/bin/trelliq-cli" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
# shellcheck disable=SC2086
covers trelliq-cli trelliq-cli $cli_commands
covers trelliq-sim trelliq-sim serial
covers trelliq trelliq

# The completion: offers the commands and the links.
bash -n "$root/usr/share/bash-completion/completions/trelliq-cli" || fail "the completion is not bash"
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  offered=$(
    complete_words() {
      COMP_WORDS=("$@")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="${COMP_WORDS[*]}"
      COMP_POINT=${#COMP_LINE}
      COMPREPLY=()
      _trelliq_cli trelliq-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      echo "${COMPREPLY[*]}"
    }
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    # shellcheck disable=SC1091
    source "$root/usr/share/bash-completion/completions/trelliq-cli"
    complete_words trelliq-cli ""
    complete_words trelliq-cli upgrade --link ""
  )
  for word in upgrade list serial usb-low usb-high; do
    grep -qw -- "$word" <<<"$offered" || fail "the completion does not offer $word"
  done
else
  fail "bash-completion is not installed (scripts/install-deps.sh installs it)"
fi

# The installed programs run from the scratch root: their versions, and a
# simulated serial upgrade.
[[ $("$root/usr/bin/trelliq-cli" --version) == "trelliq-cli $version" ]] || fail "trelliq-cli --version"
[[ $("$root/usr/bin/trelliq-sim" --version) == *"$version"* ]] || fail "trelliq-sim --version"
[[ $("$root/usr/bin/trelliq" --version) == "Trelliq $version" ]] || fail "trelliq --version"
head -c 5000 /dev/urandom >"$stage/image.bin"
if ! XDG_DATA_HOME="$stage/data" "$root/usr/bin/trelliq-cli" --simulate --json upgrade --link serial --firmware app "$stage/image.bin" \
  >"$stage/upgrade.out" 2>&1; then
  cat "$stage/upgrade.out" >&2
  fail "the installed trelliq-cli did not upgrade the simulated serial product"
fi

# Removed, then purged: nothing of the packages is left in the root.
in_root -r "${packages[@]}" >"$stage/dpkg-remove.log" 2>&1 ||
  { cat "$stage/dpkg-remove.log" >&2; fail "dpkg could not remove the packages"; }
in_root -P "${packages[@]}" >"$stage/dpkg-purge.log" 2>&1 ||
  { cat "$stage/dpkg-purge.log" >&2; fail "dpkg could not purge the packages"; }
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
[[ -z "$left" ]] || fail "the purge left behind: $left"
for package in "${packages[@]}"; do
  status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [[ -z "$status" || "$status" == "un " || "$status" == "pn " ]] || fail "dpkg still records $package as '$status'"
done

if [[ $failures -ne 0 ]]; then
  echo "check-packages: $failures check(s) failed" >&2
  exit 1
fi
echo "check-packages: the packages in $output are clean, install, run and purge cleanly"
