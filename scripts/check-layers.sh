#!/usr/bin/env bash
# Lists folders that include each other, directly or round a longer loop;
# exits 1 when there are any. A folder is a file's directory. Includes are
# written from the repository root ("voxelize/VoxelizeScan.h"), beside the
# including file ("TreeRing.h"), or through the build's include folders
# (interface/, host/, host/runner/). Tests, benches and tools are left out.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then git ls-files '*.h' '*.cpp'
  else find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -type f -print | sed 's#^\./##'; fi
}
edges=$(
  sources | grep -v '^tests/\|^bench/\|^tools/\|^build' |
  while read -r file; do
    from=$(dirname "$file")
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
    while read -r inc; do
      target=
      for base in "$from" . interface host host/runner; do
        if [ -f "$base/$inc" ]; then target="$base/$inc"; break; fi
      done
      [ -n "$target" ] || continue
      to=$(dirname "$(realpath --relative-to=. "$target")")
      if [ "$from" != "$to" ]; then echo "$from $to"; fi
    done
  done | sort -u)
pairs=$(echo "$edges" | awk 'NF==2 { seen[$1" "$2]=1 } END { for (e in seen) { split(e,p," "); if ((p[2]" "p[1]) in seen && p[1] < p[2]) print p[1]" <-> "p[2] } }' | sort)
if [ -n "$pairs" ]; then
  echo "folders that include each other:"; echo "$pairs"; exit 1
fi
if ! loop=$(echo "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loop" ]; then
  echo "folders that include each other round a loop:"; echo "$loop"; exit 1
fi
echo "no two folders include each other"
