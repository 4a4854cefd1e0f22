#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as .clang-format says:
#
#   bash scripts/check-format.sh            lists the files that differ, exit 1 if any
#   bash scripts/check-format.sh --diff     shows how they differ too
#
# The style is that of clang-format 14 (CLANG_FORMAT picks another program);
# to mend a file: clang-format -i FILE.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
show_diff=0
case "${1:-}" in
  "") ;;
  --diff) show_diff=1 ;;
  -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "check-format.sh: unknown argument $1" >&2; exit 2 ;;
esac

formatter=${CLANG_FORMAT:-}
if [[ -z "$formatter" ]]; then
  formatter=$(command -v clang-format-14 || command -v clang-format || true)
fi
[[ -n "$formatter" ]] || { echo "check-format.sh: clang-format not found (apt-get install clang-format)" >&2; exit 2; }

cd "$repo"
offenders=0
while IFS= read -r -d '' file; do
  [[ -f "$file" ]] || continue
  if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    if [[ "$show_diff" == 1 ]]; then
      "$formatter" --style=file "$file" | diff -u "$file" - | sed '1,2d' || true
    fi
    offenders=$((offenders + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.cxx')

if [[ "$offenders" -gt 0 ]]; then
  echo "check-format.sh: $offenders file(s) not formatted (clang-format -i FILE mends one)" >&2
  exit 1
fi
