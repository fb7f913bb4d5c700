#!/usr/bin/env bash
# Renders the picture sources in res/svg/ to the PNGs in res/png/ that pictures.qrc embeds.
# Run it after changing an SVG and commit the PNGs with it; the build itself never renders.
# Needs rsvg-convert (librsvg2-bin), optipng and the VL PGothic font (fonts-vlgothic).
set -euo pipefail
cd "$(dirname "$0")"

# The renderer is only needed here, not to build or run the program.
for package in librsvg2-bin optipng fontconfig fonts-vlgothic; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    apt-get install -y -qq --no-install-recommends "$package" >/dev/null
done
# Without the font, the renderer quietly substitutes another one (or empty boxes) for the
# Japanese labels; stop instead of committing such pictures.
case "$(fc-match -f '%{file}' 'VL PGothic')" in
  *VL-PGothic*) ;;
  *) echo "render.sh: font VL PGothic (fonts-vlgothic) is not installed" >&2; exit 1 ;;
esac

mkdir -p png

# render SOURCE NAME WIDTH HEIGHT: png/NAME.png at the size given and png/NAME@2x.png at twice it,
# the second for screens with a device pixel ratio of 2.
render() {
  rsvg-convert -w "$3" -h "$4" "svg/$1" -o "png/$2.png"
  rsvg-convert -w "$(($3 * 2))" -h "$(($4 * 2))" "svg/$1" -o "png/$2@2x.png"
}

render button-conn-on.svg       bitmap130 170 90
render button-conn-off.svg      bitmap131 170 90
render background.svg           bitmap133 660 460
render button-settings-on.svg   bitmap134 170 90
render button-settings-off.svg  bitmap135 170 90
render button-support-on.svg    bitmap136 170 90
render button-support-off.svg   bitmap137 170 90
render logo.svg                 bitmap138 204 86
render banner.svg               bitmap146 170 71

# The icon comes in the sizes that trays, title bars and task switchers ask for; each larger
# size doubles as the 2x picture of a smaller one, so no @2x names are needed.
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" svg/appicon.svg -o "png/appicon-$size.png"
done

# Lossless: drops the alpha channel of the opaque pictures and any metadata.
optipng -quiet -o5 -strip all png/*.png
