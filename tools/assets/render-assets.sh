#!/usr/bin/env bash
# Rasterises a program's pictures from SVG sources, as its manifest lists them.
#
#   tools/assets/render-assets.sh quorlin        # reads tools/assets/quorlin/manifest
#
# Manifest: "output <dir>" (relative to the repository) sets where pictures go;
# every other line is "<file> <source.svg> <width> <height> <colour|-> [frames]":
#   - the source path is relative to tools/assets; "currentColor" in it becomes <colour>;
#   - a .png source is a picture of an earlier line, scaled down to <width> x <height>;
#   - a .gif is <frames> turns of the picture around its centre (a spinner);
#   - an .ico holds the picture at 16, 24, 32, 48, 64 and 256 pixels.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="${1:?usage: render-assets.sh <program>}"
manifest="$here/$program/manifest"
[ -f "$manifest" ] || { echo "no manifest: $manifest" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# No time stamps in the files, so unchanged sources give unchanged pictures.
strip=(-define png:exclude-chunks=date,time +set date:create +set date:modify)

outdir=""
count=0
while read -r name source width height colour frames; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ "$name" = output ]; then
    outdir="$root/$source"
    mkdir -p "$outdir"
    continue
  fi
  [ -n "$outdir" ] || { echo "$manifest: 'output' must come first" >&2; exit 1; }
  if [[ "$source" == *.png ]]; then
    # A smaller copy of a picture written above, averaged the way Qt scales it down.
    convert "$outdir/$source" -filter Box -resize "${width}x${height}!" "${strip[@]}" "PNG32:$outdir/$name"
    count=$((count + 1))
    continue
  fi
  svg="$here/$source"
  [ -f "$svg" ] || { echo "$manifest: missing $source" >&2; exit 1; }
  if [ "$colour" != "-" ]; then
    sed "s/currentColor/$colour/g" "$svg" > "$work/src.svg"
    svg="$work/src.svg"
  fi
  out="$outdir/$name"
  mkdir -p "$(dirname "$out")"
  case "$name" in
    *.png)
      rsvg-convert -w "$width" -h "$height" "$svg" -o "$work/out.png"
      convert "$work/out.png" "${strip[@]}" "PNG32:$out"
      ;;
    *.gif)
      # Each frame turns the drawing about the centre of its viewBox, so edges stay sharp.
      n="${frames:-8}"
      for ((i = 0; i < n; i++)); do
        python3 - "$svg" "$((i * 360 / n))" > "$work/frame.svg" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
x, y, w, h = map(float, re.search(r'viewBox="([^"]+)"', text).group(1).split())
head = re.search(r'<svg[^>]*>', text).end()
tail = text.rindex('</svg>')
print(text[:head] + '<g transform="rotate(%s %g %g)">' % (sys.argv[2], x + w / 2, y + h / 2)
      + text[head:tail] + '</g>' + text[tail:])
PY
        rsvg-convert -w "$width" -h "$height" "$work/frame.svg" -o "$work/frame$(printf %03d "$i").png"
      done
      convert -delay "$((100 / n))" -loop 0 -dispose Background "$work"/frame*.png "$out"
      rm -f "$work"/frame*.png
      ;;
    *.ico)
      rsvg-convert -w 256 -h 256 "$svg" -o "$work/icon.png"
      convert "$work/icon.png" -define icon:auto-resize=256,64,48,32,24,16 "$out"
      ;;
    *) echo "$manifest: unknown kind of file $name" >&2; exit 1 ;;
  esac
  count=$((count + 1))
done < "$manifest"
echo "$program: $count pictures"
