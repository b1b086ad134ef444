#!/usr/bin/env bash
# Draws the player's seven images into resources/images/ with ImageMagick.
# Run once; the PNGs are committed. Re-running gives the same pictures.
set -euo pipefail
cd "$(dirname "$0")/../resources/images"

# png ARGS... OUTPUT: draws with ARGS, writes OUTPUT without metadata that changes per run.
png() { convert "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "${@: -1}"; }
grey='#333333'
blue='#0061D9'
red='#E52E2E'

# Full-screen: four corner brackets.
png -size 16x16 xc:none -fill none -stroke "$grey" -strokewidth 2 \
  -draw "polyline 1,6 1,1 6,1" -draw "polyline 9,1 14,1 14,6" \
  -draw "polyline 14,9 14,14 9,14" -draw "polyline 6,14 1,14 1,9" PNG32:fullscreen.png

# Update banner: a strobe of twelve rays fading round the circle.
args=()
for i in $(seq 0 11); do
  a=$(awk -v i="$i" 'BEGIN { printf "%.4f", i * 3.14159265 / 6 }')
  read -r x1 y1 x2 y2 < <(awk -v a="$a" 'BEGIN { printf "%.1f %.1f %.1f %.1f\n", 24+10*cos(a), 24+10*sin(a), 24+21*cos(a), 24+21*sin(a) }')
  alpha=$(awk -v i="$i" 'BEGIN { printf "%.2f", 0.15 + 0.85 * i / 11 }')
  args+=(-stroke "rgba(0,97,217,$alpha)" -draw "line $x1,$y1 $x2,$y2")
done
png -size 48x48 xc:none -fill none -strokewidth 4 "${args[@]}" PNG32:strobe.png

# Download: an arrow onto a tray.
png -size 16x16 xc:none -fill "$blue" -stroke none \
  -draw "rectangle 6,1 9,8" -draw "polygon 3,8 12,8 7.5,12.5" \
  -draw "rectangle 1,14 14,15" PNG32:dl.png

# Bookmark: a ribbon with a notch.
png -size 16x16 xc:none -fill "$blue" -stroke none \
  -draw "polygon 3,1 12,1 12,15 7.5,10.5 3,15" PNG32:bookmark.png

# Bookmark edit: the ribbon with a pencil.
png -size 16x16 xc:none -fill "$blue" -stroke none \
  -draw "polygon 1,1 8,1 8,12 4.5,8.5 1,12" \
  -fill "$grey" -draw "polygon 13,5 15,7 8,14 6,14 6,12" PNG32:bookmark_edit.png

# Bookmark delete: the ribbon with a red cross.
png -size 16x16 xc:none -fill "$blue" -stroke none \
  -draw "polygon 1,1 8,1 8,12 4.5,8.5 1,12" \
  -fill none -stroke "$red" -strokewidth 2 -draw "line 9,8 15,14" -draw "line 15,8 9,14" PNG32:bookmark_delete.png

# Calendar: a page with a coloured header and a grid of days.
png -size 16x16 xc:none -fill white -stroke "$grey" -strokewidth 1 -draw "rectangle 1,2 14,14" \
  -fill "$red" -stroke none -draw "rectangle 1,2 14,5" \
  -fill "$grey" -draw "rectangle 4,0 5,3" -draw "rectangle 10,0 11,3" \
  -draw "point 4,8" -draw "point 7,8" -draw "point 10,8" \
  -draw "point 4,11" -draw "point 7,11" -draw "point 10,11" PNG32:calendar.png
