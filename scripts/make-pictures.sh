#!/usr/bin/env bash
# Regenerates the picture bundle (resources/image/*) and the Windows icon (resources/storefront.ico).
# The pictures are kept in the repository; the build never runs this script.
# Every picture the window shows also gets a "NAME@2x.EXT" twin at double size, drawn from the same
# source, for screens scaled to 150 % and more.
#
# Line icons come from Tabler Icons (MIT, npm package @tabler/icons), text is set in DejaVu Sans
# (Debian fonts-dejavu-core); librsvg draws the SVGs and ImageMagick writes JPEG, GIF and ICO.
#
# Usage: scripts/make-pictures.sh [output-folder]   (default: resources/image next to this script)
set -euo pipefail

TABLER_VERSION=3.57.0
FONT_FAMILY="DejaVu Sans"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/resources/image}
ICO=$ROOT/resources/storefront.ico

# Tools: install what is missing when we may (Debian, as root).
missing=()
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
command -v convert >/dev/null || missing+=(imagemagick)
command -v npm >/dev/null || missing+=(npm)
fc-list | grep -q "DejaVuSans-Bold.ttf" || missing+=(fonts-dejavu-core)
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "make-pictures: please install: ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# The icon set goes into the scratch folder only, never into the repository.
npm install --prefix "$WORK/npm" --no-save --no-audit --no-fund --silent "@tabler/icons@$TABLER_VERSION" >/dev/null
ICONS=$WORK/npm/node_modules/@tabler/icons/icons

# The drawing elements of one icon (24 x 24 grid), without its invisible frame.
# $1: icon name, $2: outline (default) or filled.
icon() {
    local file=$ICONS/${2:-outline}/$1.svg
    [ -f "$file" ] || {
        echo "make-pictures: no icon $1" >&2
        exit 1
    }
    sed -n 's/^  \(<.*\)$/\1/p' "$file" | grep -v 'stroke="none"'
}

# svg W H BODY -> an SVG document of W x H pixels on stdout.
svg() {
    printf '<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="0 0 %s %s">\n%s\n</svg>\n' \
        "$1" "$2" "$1" "$2" "$3"
}

# A stroked icon group: x y size colour stroke-width(in 24-grid units) body.
line_icon() {
    local scale
    scale=$(awk -v s="$3" 'BEGIN { printf "%.5f", s / 24 }')
    printf '<g transform="translate(%s %s) scale(%s)" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round">\n%s\n</g>' \
        "$1" "$2" "$scale" "$4" "$5" "$6"
}

# png NAME W H [OUTNAME]: draws $WORK/NAME.svg into $WORK/OUTNAME.png (default NAME) at W x H.
png() {
    rsvg-convert -w "$2" -h "$3" -o "$WORK/${4:-$1}.png" "$WORK/$1.svg"
}

# named NAME SCALE: the file name of NAME at SCALE, "NAME" at 1 and "NAME@2x" at 2.
named() {
    if [ "$2" -eq 1 ]; then echo "$1"; else echo "$1@${2}x"; fi
}

# jpeg NAME W H [SCALE]: the SVG flattened on white, as a plain 24-bit baseline JPEG, at SCALE times W x H.
jpeg() {
    local scale=${4:-1} name
    name=$(named "$1" "$scale")
    png "$1" $(($2 * scale)) $(($3 * scale)) "$name"
    convert "$WORK/$name.png" -background white -alpha remove -alpha off -colorspace sRGB -type TrueColor \
        -strip -sampling-factor 1x1 -quality 95 "JPEG:$OUT/$name.jpg"
}

# rgba NAME W H [canvas WxH] [SCALE]: the SVG as a 32-bit PNG with transparent ground, at SCALE times.
rgba() {
    local canvas=${4:-${2}x${3}} scale=${5:-1} name
    name=$(named "$1" "$scale")
    png "$1" $(($2 * scale)) $(($3 * scale)) "$name"
    canvas=$((${canvas%x*} * scale))x$((${canvas#*x} * scale))
    convert "$WORK/$name.png" -background none -gravity center -extent "$canvas" -strip \
        -define png:exclude-chunks=date,time "PNG32:$OUT/$name.png"
}

# --- Feature icons: grey line icons on white, 80 x 80 ---------------------------------------------
GREY="#7f8389"
feature() { # number body
    svg 80 80 "<rect width=\"80\" height=\"80\" fill=\"#ffffff\"/>
$(line_icon 12 12 56 "$GREY" 1.5 "$2")" >"$WORK/$1.svg"
    jpeg "$1" 80 80
    jpeg "$1" 80 80 2
}

feature 1 "$(icon device-desktop)"
# Shield with the tick inside it (the set's own shield-check puts the tick outside).
feature 2 "$(icon shield)
<path d=\"M9 12l2 2l4 -4\"/>"
# Circling arrows around a play sign: the refresh arrows with a small filled play triangle inside.
feature 3 "$(icon refresh)
<g transform=\"translate(12.4 12) scale(0.36) translate(-12.5 -12)\" fill=\"$GREY\" stroke-width=\"3\">
$(icon player-play)
</g>"
feature 4 "$(icon gift)"
# Two linked computers: two monitors side by side, their stands joined by a cable.
feature 5 "<g transform=\"translate(0 3.5) scale(0.5)\" stroke-width=\"3\">
$(icon device-desktop)
</g>
<g transform=\"translate(12 3.5) scale(0.5)\" stroke-width=\"3\">
$(icon device-desktop)
</g>
<path d=\"M6 13.5v4.5h12v-4.5M12 18v2.5\"/>"
feature 6 "$(icon thumb-up)"

# --- Button icons: white line icons on transparent ground -----------------------------------------
svg 32 32 "$(line_icon 2 2 28 "#ffffff" 1.9 "$(icon headset)")" >"$WORK/conn.svg"
rgba conn 32 32 33x32
rgba conn 32 32 33x32 2
svg 32 32 "$(line_icon 2 2 28 "#ffffff" 1.9 "$(icon file-text)")" >"$WORK/ordd.svg"
rgba ordd 32 32
rgba ordd 32 32 32x32 2

# --- Payment marks: brand colour on white, 32 x 32 ------------------------------------------------
svg 32 32 "<rect width=\"32\" height=\"32\" fill=\"#ffffff\"/>
$(line_icon 2 2 28 "#07C160" 2 "$(icon brand-wechat)")" >"$WORK/wx.svg"
jpeg wx 32 32
jpeg wx 32 32 2
svg 32 32 "<rect width=\"32\" height=\"32\" fill=\"#ffffff\"/>
$(line_icon 2 2 28 "#1677FF" 2 "$(icon brand-alipay)")" >"$WORK/ali.svg"
jpeg ali 32 32
jpeg ali 32 32 2

# --- Product logo: a red rounded tile with a white drafting glyph ---------------------------------
RED="#D7263D"
RED_DARK="#A8182B"
# tile SIZE: the tile filling a SIZE x SIZE square (drawn on a 100 grid). Small sizes get a bolder
# glyph with less margin and no sheen, so the glyph still reads at 16 pixels.
tile() {
    local scale inset=4 side=92 radius=21 glyph_at=18 glyph=64 stroke=1.6 sheen=0.07
    scale=$(awk -v s="$1" 'BEGIN { printf "%.5f", s / 100 }')
    if [ "$1" -le 32 ]; then
        inset=1 side=98 radius=18 glyph_at=10 glyph=80 stroke=2.3 sheen=0
    fi
    cat <<EOF
<defs>
  <linearGradient id="tileFill" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="$RED"/>
    <stop offset="1" stop-color="$RED_DARK"/>
  </linearGradient>
</defs>
<g transform="scale($scale)">
  <rect x="$inset" y="$inset" width="$side" height="$side" rx="$radius" fill="url(#tileFill)"/>
  <path d="M4 62 L62 4 H75 L4 75 Z" fill="#ffffff" fill-opacity="$sheen"/>
  $(line_icon "$glyph_at" "$glyph_at" "$glyph" "#ffffff" "$stroke" "$(icon geometry)")
</g>
EOF
}
svg 400 400 "$(tile 400)" >"$WORK/logo.svg"
rgba logo 400 400

# Product logo with wordmark, 462 x 93. The window shows it centred in a label whose style-sheet top
# margin leaves 68 rows, so only about rows 13 to 80 are seen: the artwork keeps within them.
svg 462 93 "<g transform=\"translate(4 14)\">$(tile 65)</g>
<text x=\"82\" y=\"52\" font-family=\"$FONT_FAMILY\" font-weight=\"bold\" font-size=\"40\" fill=\"#2B2D31\" letter-spacing=\"0.5\">Plandrix</text>
<text x=\"84\" y=\"73\" font-family=\"$FONT_FAMILY\" font-size=\"11.5\" fill=\"$RED\" letter-spacing=\"3\">COMPUTER-AIDED DESIGN</text>" \
    >"$WORK/cadlogo_loleft.svg"
rgba cadlogo_loleft 462 93
rgba cadlogo_loleft 462 93 462x93 2

# Maker's wordmark, 190 x 32.
svg 190 32 "<path d=\"M3 26 L12 6 H19 L10 26 Z\" fill=\"$RED\"/>
<path d=\"M14 26 L23 6 H27 L18 26 Z\" fill=\"$RED\" fill-opacity=\"0.55\"/>
<text x=\"35\" y=\"25\" font-family=\"$FONT_FAMILY\" font-weight=\"bold\" font-size=\"21\" fill=\"#3A3C40\" letter-spacing=\"4\">MORVANE</text>" \
    >"$WORK/mrvn_upleft.svg"
rgba mrvn_upleft 190 32
rgba mrvn_upleft 190 32 190x32 2

# --- Background: red and white drafting motifs on a light ground, 605 x 754 -----------------------
cat >"$WORK/cadbgimg.svg" <<EOF
<svg xmlns="http://www.w3.org/2000/svg" width="605" height="754" viewBox="0 0 605 754">
<defs>
  <linearGradient id="red" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#E0364B"/>
    <stop offset="1" stop-color="#A3172A"/>
  </linearGradient>
  <pattern id="grid" width="24" height="24" patternUnits="userSpaceOnUse">
    <path d="M24 0H0V24" fill="none" stroke="#E3E5EA" stroke-width="1"/>
  </pattern>
  <pattern id="gridWhite" width="24" height="24" patternUnits="userSpaceOnUse">
    <path d="M24 0H0V24" fill="none" stroke="#ffffff" stroke-opacity="0.10" stroke-width="1"/>
  </pattern>
  <clipPath id="redArea"><path id="redShape" d="M650 144 C470 250 330 300 250 430 C190 530 160 640 146 790 H605 Z"/></clipPath>
</defs>
<rect width="605" height="754" fill="#F6F7F9"/>
<rect width="605" height="754" fill="url(#grid)"/>
<!-- light side: a faint drafting circle with centre marks and a dimension line -->
<g fill="none" stroke="$RED" stroke-opacity="0.35" stroke-width="1.2">
  <circle cx="150" cy="250" r="92"/>
  <circle cx="150" cy="250" r="56" stroke-dasharray="6 5"/>
  <path d="M40 250 H260 M150 140 V360" stroke-dasharray="14 4 2 4"/>
  <path d="M58 392 H242 M58 384 V400 M242 384 V400"/>
  <path d="M58 392 l9 -4 v8 Z M242 392 l-9 -4 v8 Z" fill="$RED" fill-opacity="0.35" stroke="none"/>
</g>
<path d="M650 144 C470 250 330 300 250 430 C190 530 160 640 146 790" fill="none" stroke="$RED" stroke-opacity="0.18" stroke-width="26" transform="translate(-26 -6)"/>
<!-- red side -->
<path d="M650 144 C470 250 330 300 250 430 C190 530 160 640 146 790 H605 Z" fill="url(#red)"/>
<g clip-path="url(#redArea)">
  <rect width="605" height="754" fill="url(#gridWhite)"/>
  <g fill="none" stroke="#ffffff" stroke-linejoin="round" stroke-linecap="round">
    <!-- isometric box in wire frame, hidden edges dashed -->
    <g stroke-width="2.2" stroke-opacity="0.9">
      <path d="M420 380 L510 432 L510 536 L420 588 L330 536 L330 432 Z"/>
      <path d="M330 432 L420 484 L510 432 M420 484 V588"/>
    </g>
    <path d="M330 536 L420 484 M420 380 V484" stroke-width="1.4" stroke-opacity="0.45" stroke-dasharray="7 6"/>
    <!-- dimension lines along two edges -->
    <g stroke-width="1.2" stroke-opacity="0.7">
      <path d="M536 447 V551 M526 441 L546 453 M526 545 L546 557"/>
      <path d="M304 551 L394 603 M300 558 L308 544 M390 610 L398 596"/>
    </g>
    <!-- arcs and a drafting compass sweep -->
    <circle cx="420" cy="484" r="160" stroke-width="1.2" stroke-opacity="0.35"/>
    <circle cx="420" cy="484" r="210" stroke-width="1" stroke-opacity="0.22" stroke-dasharray="3 7"/>
    <path d="M250 700 A190 190 0 0 1 560 660" stroke-width="1.6" stroke-opacity="0.5"/>
    <circle cx="420" cy="484" r="5" fill="#ffffff" stroke="none"/>
    <path d="M408 484 H432 M420 472 V496" stroke-width="1.4"/>
  </g>
  <!-- soft white shapes for depth -->
  <circle cx="590" cy="300" r="120" fill="#ffffff" fill-opacity="0.06"/>
  <circle cx="250" cy="760" r="150" fill="#ffffff" fill-opacity="0.07"/>
</g>
</svg>
EOF
for scale in 1 2; do
    name=$(named cadbgimg "$scale")
    png cadbgimg $((605 * scale)) $((754 * scale)) "$name"
    convert "$WORK/$name.png" -background "#F6F7F9" -alpha remove -alpha off -strip \
        -define png:exclude-chunks=date,time "PNG24:$OUT/$name.png"
done

# --- Loading spinner: a blue arc turning on a pale track, 24 frames, looping for ever -------------
# GIF has on/off transparency only, so each frame is drawn on the window grey and that grey is then
# keyed out: the anti-aliased edges keep a soft look on the light panels the spinner sits on.
MATTE="#F0F0F0"
for i in $(seq 0 23); do
    angle=$((i * 15))
    svg 64 64 "<rect width=\"64\" height=\"64\" fill=\"$MATTE\"/>
<circle cx=\"32\" cy=\"32\" r=\"22\" fill=\"none\" stroke=\"#378CFF\" stroke-opacity=\"0.18\" stroke-width=\"6\"/>
<g transform=\"rotate($angle 32 32)\" fill=\"none\" stroke-width=\"6\" stroke-linecap=\"round\">
  <path d=\"M32 10 A22 22 0 0 1 54 32\" stroke=\"#378CFF\"/>
  <path d=\"M54 32 A22 22 0 0 1 47.56 47.56\" stroke=\"#378CFF\" stroke-opacity=\"0.55\"/>
</g>" >"$WORK/spin$i.svg"
done
for scale in 1 2; do
    frames=()
    for i in $(seq 0 23); do
        png "spin$i" $((64 * scale)) $((64 * scale)) "spin$i-$scale"
        frames+=("$WORK/spin$i-$scale.png")
    done
    convert -delay 4 -dispose Background "${frames[@]}" -alpha off -transparent "$MATTE" -loop 0 \
        "GIF:$OUT/$(named loading "$scale").gif"
done

# --- Windows icon: the logo tile at the usual sizes ----------------------------------------------
ico_parts=()
for s in 16 32 48 256; do
    svg "$s" "$s" "$(tile "$s")" >"$WORK/ico$s.svg"
    png "ico$s" "$s" "$s"
    ico_parts+=("$WORK/ico$s.png")
done
convert "${ico_parts[@]}" "ICO:$ICO"

pictures=("$OUT"/*.jpg "$OUT"/*.png "$OUT"/*.gif)
echo "make-pictures: wrote ${#pictures[@]} pictures to $OUT and $ICO"
