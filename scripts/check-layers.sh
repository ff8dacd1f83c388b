#!/usr/bin/env bash
# Holds every include of the engine to the order of its folders: a folder includes only its own
# headers and those of the folders below it (repair/CMakeLists.txt names the layers). The
# procedure at the top, in repair/ itself, may include them all. Run by the build before the
# engine compiles; prints each include that reaches up and fails.
set -euo pipefail
engine="${1:-$(dirname "$0")/../repair}"

declare -A below=(
  [base]=""
  [shell]="base"
  [progress]="base shell"
  [pages]="base"
  [rebuild]="base shell progress pages"
  [recovery]="base shell progress pages rebuild"
)

status=0
for folder in "${!below[@]}"; do
  [ -d "$engine/$folder" ] || continue
  allowed=" $folder ${below[$folder]} "
  while IFS= read -r hit; do
    file="${hit%%:*}"
    target="$(sed -E 's/.*#include "repair\/([^"]*)".*/\1/' <<<"$hit")"
    case "$target" in
      */*) layer="${target%%/*}" ;;
      *) layer="(the procedure)" ;;
    esac
    if [[ "$allowed" != *" $layer "* ]]; then
      echo "${file#$engine/}: includes repair/$target, a layer above $folder" >&2
      status=1
    fi
  done < <(grep -Hn '#include "repair/' "$engine/$folder"/*.h "$engine/$folder"/*.cpp 2>/dev/null || true)
done
# A relative path would reach any folder past the rule above, and the window code is no layer of
# the engine at all.
while IFS= read -r hit; do
  echo "${hit#$engine/}: an include by a relative path or of the window code; the engine names its headers as repair/..." >&2
  status=1
done < <(grep -rHn -E '#include "(\.\./|[^"]*/\.\./|frontend/)' "$engine" --include='*.h' --include='*.cpp' || true)
for unknown in "$engine"/*/; do
  name="$(basename "$unknown")"
  if [ -z "${below[$name]+set}" ]; then
    echo "repair/$name: a folder no layer names; add it to scripts/check-layers.sh" >&2
    status=1
  fi
done
exit $status
