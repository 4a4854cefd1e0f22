#!/usr/bin/env bash
# Makes the Debian package of a configured and built tree and checks what
# Trelliq installs:
#
#   bash packaging/check-install.sh BUILD_DIR
#
# cpack makes BUILD_DIR/trelliq_<version>_<arch>.deb; cmake --install puts the
# same files into a scratch root (DESTDIR), where the layout, the desktop entry,
# the metainfo, the manual pages, the completion and the programs themselves
# are checked. The package must hold exactly those files and depend on what
# they need. Nothing is installed on this machine.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: check-install.sh BUILD_DIR}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || { echo "check-install: $build is not a configured build tree" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
  echo "check-install: FAILED: $*" >&2
  failures=$((failures + 1))
}

# The package.
(cd "$build" && cpack -G DEB >/dev/null)
deb="$build/trelliq_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "check-install: cpack made no $deb" >&2; exit 1; }

# The install, as the package lays it out.
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/root"

expected=(
  /usr/bin/trelliq
  /usr/bin/trelliq-cli
  /usr/bin/trelliq-sim
  /usr/lib/udev/rules.d/60-trelliq.rules
  /usr/share/applications/trelliq.desktop
  /usr/share/bash-completion/completions/trelliq-cli
  /usr/share/man/man1/trelliq-cli.1.gz
  /usr/share/man/man1/trelliq-sim.1.gz
  /usr/share/man/man1/trelliq.1.gz
  /usr/share/metainfo/com.orvane.trelliq.metainfo.xml
)
for size in 16 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/trelliq.png")
done
printf '%s\n' "${expected[@]}" | sort >"$stage/expected"
(cd "$root" && find . -type f -o -type l) | sed 's|^\.||' | sort >"$stage/installed"
diff -u "$stage/expected" "$stage/installed" >&2 || fail "cmake --install laid out other files than these"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort >"$stage/packaged"
diff -u "$stage/installed" "$stage/packaged" >&2 || fail "the package holds other files than cmake --install"

for size in 16 32 48 64 128 256; do
  file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/trelliq.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x${size} icon is not a PNG of that size"
done

# The control data: name, version, computed and fixed dependencies, scripts.
[[ $(dpkg-deb -f "$deb" Package) == trelliq ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for package in fonts-noto-cjk udev libc6 libstdc++6 libudev1 libusb-1.0-0 libqt6widgets6; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
dpkg-deb -e "$deb" "$stage/control"
for script in postinst postrm; do
  [[ -x "$stage/control/$script" ]] && sh -n "$stage/control/$script" || fail "$script missing or not a shell script"
done

# The desktop entry and the metainfo, alone and together with the icon.
desktop-file-validate "$root/usr/share/applications/trelliq.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.orvane.trelliq.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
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
if ! "$root/usr/bin/trelliq-cli" --simulate --json upgrade --link serial --firmware app "$stage/image.bin" \
  >"$stage/upgrade.out" 2>&1; then
  cat "$stage/upgrade.out" >&2
  fail "the installed trelliq-cli did not upgrade the simulated serial product"
fi

if [[ $failures -ne 0 ]]; then
  echo "check-install: $failures check(s) failed" >&2
  exit 1
fi
echo "check-install: $deb and its install are in order"
