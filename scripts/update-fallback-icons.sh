#!/bin/sh
# Copies the icons Tolvex names (src/ui/icons/icon-names.txt) from the Breeze
# icon themes (Debian package breeze-icon-theme) into the bundled fallback
# themes src/ui/icons/tolvex-light and src/ui/icons/tolvex-dark, in the 16
# and 22 pixel designs, so that a build on a system without Breeze shows the
# same pictures. Run after changing the list, and commit the result.
set -e
cd "$(dirname "$0")/.."
src=${BREEZE_DIR:-/usr/share/icons}
names=$(grep -v '^#' src/ui/icons/icon-names.txt | grep .)
for variant in light dark; do
  case $variant in light) theme=breeze ;; dark) theme=breeze-dark ;; esac
  [ -d "$src/$theme" ] || { echo "$src/$theme is missing: apt-get install breeze-icon-theme" >&2; exit 1; }
  out=src/ui/icons/tolvex-$variant
  rm -rf "$out"
  for size in 16 22; do
    mkdir -p "$out/$size"
    for n in $names; do
      f=$(find -L "$src/$theme" -path "*/$size/$n.svg" | head -1)
      [ -n "$f" ] || f=$(find -L "$src/$theme" -path "*/22/$n.svg" | head -1)
      [ -n "$f" ] || f=$(find -L "$src/$theme" -name "$n.svg" | grep -v symbolic | head -1)
      [ -n "$f" ] || { echo "no icon $n in $theme" >&2; exit 1; }
      cp -L "$f" "$out/$size/$n.svg"
    done
  done
  cat > "$out/index.theme" <<THEME
[Icon Theme]
Name=Tolvex $variant
Comment=The icons Tolvex uses, from Breeze ($theme), for systems without it
Directories=16,22

[16]
Size=16
Type=Fixed

[22]
Size=22
MinSize=17
MaxSize=256
Type=Scalable
THEME
done
echo "fallback icons written to src/ui/icons/tolvex-light and tolvex-dark"
