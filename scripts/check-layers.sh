#!/usr/bin/env bash
# Fails when a source includes a folder of ours that its own folder may not
# include: includes go down the layers only. From the bottom:
#
#   platform < device < database < document < script, pages < app < ui < programs
#
# pagebind stands on platform beside device and database; the layers from document
# up may use it. script (the template's scripts) stands on document; app and above
# may use it. service (the service programs' libraries) stands on platform,
# device and database beside document; only programs may include it.
# devui (the device library's widgets) stands on platform and device; ui and
# programs may use it.
# osc (the oscilloscope's files) stands on Qt Core alone, beside platform;
# ui and programs may use it.
# tools/drivesim and tools/manualpdf are tools beside the
# application: they may include platform, device and database, never document,
# app, ui or programs, and no layer includes them. tools/toolbarpictures (it
# draws the toolbar's pictures) includes nothing of ours. tests/, bench/ and fuzz/
# may include anything; nothing else includes them.
#
# Includes are written from the repository root ("platform/Variant.h"); one
# that climbs out of its folder ("../x.h") hides its layer and fails too.
# Prints every offending include as file:line and exits 1; needs bash, find
# and awk only, so the test command runs it before anything is built.
set -euo pipefail
cd "$(dirname "$0")/.."

# The checked folders, bottom up, and what each may include besides itself.
layers=(platform osc device devui database pagebind document script pages service app ui programs tools/drivesim tools/manualpdf tools/toolbarpictures)
declare -A may=(
  [platform]=""
  [osc]=""
  [device]="platform"
  [devui]="platform device"
  [database]="platform device"
  [pagebind]="platform"
  [document]="platform device database pagebind"
  [script]="platform device database pagebind document"
  [pages]="platform device database pagebind document"
  [service]="platform device database"
  [app]="platform device database pagebind document script pages"
  [ui]="platform osc device devui database pagebind document script pages app"
  [programs]="platform osc device devui database pagebind document script pages service app ui"
  [tools/drivesim]="platform device database"
  [tools/manualpdf]="platform device database"
  [tools/toolbarpictures]=""
)
# Every folder an include can name; an include outside them (Qt, the C++
# library, a header of the same folder) is not ours to check.
ours="${layers[*]} tests bench fuzz"

failed=0
files=0
for layer in "${layers[@]}"; do
  [ -d "$layer" ] || continue
  files=$((files + $(find "$layer" -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l)))
  report=$(find "$layer" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 -r awk -v layer="$layer" -v may="${may[$layer]}" -v ours="$ours" '
      BEGIN {
        n = split(may, m, " ")
        for (i = 1; i <= n; i++) allowed[m[i]] = 1
        allowed[layer] = 1
        n = split(ours, o, " ")
        for (i = 1; i <= n; i++) known[o[i]] = 1
        said = (may == "") ? "nothing of ours" : may
      }
      /^[ \t]*#[ \t]*include[ \t]*["<]/ {
        path = $0
        sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", path)
        sub(/[">].*$/, "", path)
        if (path ~ /(^|\/)\.\.\//) {
          printf "%s:%d: includes \"%s\": a path out of its folder hides the layer; write it from the repository root\n", FILENAME, FNR, path
          next
        }
        root = path
        sub(/\/.*$/, "", root)
        if (root == "tools" && path ~ /^tools\/[^\/]+\//) {
          root = path
          sub(/^tools\//, "", root)
          sub(/\/.*$/, "", root)
          root = "tools/" root
        }
        if ((root in known) && !(root in allowed))
          printf "%s:%d: includes \"%s\": %s may include %s\n", FILENAME, FNR, path, layer, said
      }')
  if [ -n "$report" ]; then
    echo "$report" >&2
    failed=1
  fi
done

if [ "$failed" != 0 ]; then
  echo "check-layers: a lower layer includes a higher one (see scripts/check-layers.sh for the order)" >&2
  exit 1
fi
echo "check-layers: $files files, every include goes down the layers"
