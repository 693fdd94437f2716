#!/usr/bin/env bash
# Draws the explorer window's icons and the style sheets' indicator images
# with ImageMagick. Run in this folder after changing one; the PNGs are
# committed.
set -euo pipefail
blue='#3a6ea5'

# Window icon: a folder with a lock-like shackle.
convert -size 32x32 xc:none -stroke '#5a4a1a' -fill '#e8c15a' -draw "polygon 2,10 12,10 14,7 29,7 29,28 2,28" \
  -stroke "$blue" -strokewidth 3 -fill none -draw "arc 10,2 22,16 180,360" \
  -stroke none -fill "$blue" -draw "rectangle 9,14 23,24" sftp.png
# Connect: two plugs joined; disconnect: apart, with a gap.
convert -size 32x32 xc:none -fill '#2a9a4a' -draw "rectangle 3,12 14,20" -draw "rectangle 18,12 29,20" \
  -draw "rectangle 13,14 19,18" connected.png
convert -size 32x32 xc:none -fill '#c03030' -draw "rectangle 2,12 11,20" -draw "rectangle 21,12 30,20" \
  -stroke '#c03030' -strokewidth 2 -draw "line 13,10 19,22" disconnected.png
# Transfer directions.
convert -size 16x16 xc:none -fill '#2a9a4a' -draw "polygon 8,1 15,8 11,8 11,15 5,15 5,8 1,8" upload.png
convert -size 16x16 xc:none -fill "$blue" -draw "polygon 8,15 15,8 11,8 11,1 5,1 5,8 1,8" download.png

# Indicators of check boxes, radio buttons and spin and combo boxes.
convert -size 15x15 xc:none -stroke '#707070' -fill white -draw "roundrectangle 1,1 13,13 2,2" checkbox_unchecked.png
convert checkbox_unchecked.png -stroke "$blue" -strokewidth 2 -fill none -draw "polyline 3,7 6,10 11,4" checkbox_checked.png
convert -size 15x15 xc:none -stroke '#707070' -fill white -draw "circle 7,7 7,1" radio_normal.png
convert radio_normal.png -stroke none -fill "$blue" -draw "circle 7,7 7,4" radio_selected.png
convert -size 10x10 xc:none -fill '#505050' -draw "polygon 5,2 9,7 1,7" add_top.png
convert -size 10x10 xc:none -fill '#505050' -draw "polygon 5,8 9,3 1,3" add_bottom.png
convert -size 10x10 xc:none -fill '#505050' -draw "polygon 2,5 7,1 7,9" add_left.png
convert -size 10x10 xc:none -fill '#505050' -draw "polygon 8,5 3,1 3,9" add_right.png
