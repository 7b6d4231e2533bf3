#!/bin/sh
# Rebuilds the flag images under common/core/flags and the resource file
# common/core/countrydata.qrc from Debian's iso-flags-png-320x240 (public domain).
# Each source picture draws its flag at 268x188 from +26+26; the flag is cut out and
# scaled to 60 px wide, sharp at twice the size of the 30 px flag labels.
# Needs: iso-flags-png-320x240, imagemagick, librsvg2-bin.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
core=$(cd "$here/../../common/core" && pwd)
src=${ISO_FLAGS_DIR:-/usr/share/iso-flags-png-320x240}
width=60
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$core/flags"
rm -f "$core/flags"/flag_*.png

grep -v '^#' "$here/flags.txt" | while read -r name code; do
    picture=$src/$code.png
    if [ ! -e "$picture" ] && [ -e "$here/$name.svg" ]; then
        # No Debian picture for this one: use our own drawing, framed like the others.
        rsvg-convert -w 268 -h 188 "$here/$name.svg" \
            | convert - -bordercolor none -border 26 "$tmp/$name.png"
        picture=$tmp/$name.png
    fi
    convert "$picture" -crop 268x188+26+26 +repage -resize "${width}x" -strip \
        -define png:compression-level=9 "$core/flags/flag_$name.png"
done

{
    echo '<RCC>'
    echo '    <qresource prefix="/">'
    echo '        <file>misc/country_calling_code_map.txt</file>'
    echo '    </qresource>'
    echo '    <qresource prefix="/flags">'
    for f in "$core/flags"/flag_*.png; do
        echo "        <file>flags/$(basename "$f")</file>"
    done
    echo '    </qresource>'
    echo '</RCC>'
} > "$core/countrydata.qrc"

echo "$(ls "$core/flags" | wc -l) flags written to $core/flags"
