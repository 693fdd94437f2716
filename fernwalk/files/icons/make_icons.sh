#!/usr/bin/env bash
# Draws the explorer's icon set (32 x 32 PNGs) with ImageMagick. Run in this
# folder after changing a colour or a label; the PNGs are committed.
set -euo pipefail
font=DejaVu-Sans-Bold

folder() {  # name body-colour label
  convert -size 32x32 xc:none -stroke '#5a4a1a' -strokewidth 1 \
    -fill "$2" -draw "polygon 2,8 12,8 14,5 29,5 29,27 2,27" \
    -fill "$(printf '%s' "$2")" -draw "rectangle 2,10 29,27" \
    -stroke none -fill white -font "$font" -pointsize 10 -gravity center -annotate +0+3 "$3" "$1.png"
}

file() {  # name label-colour label
  convert -size 32x32 xc:none -stroke '#505050' -strokewidth 1 \
    -fill white -draw "polygon 6,2 20,2 26,8 26,30 6,30" -fill '#d0d0d0' -draw "polygon 20,2 20,8 26,8" \
    -stroke none -fill "$2" -draw "rectangle 3,16 29,26" \
    -fill white -font "$font" -pointsize 8 -gravity center -annotate +0+5 "$3" "$1.png"
}

arrow() {  # name polygon
  convert -size 32x32 xc:none -fill '#3a6ea5' -draw "polygon $2" "$1.png"
}

folder folder '#e8c15a' ''
folder folder-cnc '#4a8fd8' 'NC'
folder folder-settings '#8a8a8a' 'SYS'
folder folder-user '#5aaa5a' 'USR'
folder folder-update '#d8703a' 'UPD'
convert -size 32x32 xc:none -stroke '#404040' -fill '#d8a040' -draw "polygon 16,3 30,15 26,15 26,29 6,29 6,15 2,15" \
  -fill '#8a5a20' -draw "rectangle 13,20 19,29" home.png
file file '#909090' ''
file file-batch '#404040' 'SH'
file file-bus '#7a4ab0' 'BUS'
file file-cnc '#2a70c0' 'NC'
file file-conf '#607080' 'CFG'
file file-dll '#806040' 'DLL'
file file-err '#c03030' 'ERR'
file file-executable '#208040' 'EXE'
file file-ini '#5080a0' 'INI'
file file-ko '#a05020' 'KO'
file file-json '#b08000' 'JSON'
file file-log '#707070' 'LOG'
file file-macr '#9040a0' 'MAC'
file file-PLC '#c06000' 'PLC'
file file-qm '#3090a0' 'QM'
file file-so '#506030' 'SO'
file file-txt '#606060' 'TXT'
file file-var '#308060' 'VAR'
file file-zip '#a08030' 'ZIP'
arrow leftArrow "4,16 16,5 16,12 28,12 28,20 16,20 16,27"
arrow rigthArrow "28,16 16,5 16,12 4,12 4,20 16,20 16,27"
convert -size 32x32 xc:none -stroke '#3a6ea5' -strokewidth 3 -fill none -draw "arc 6,6 26,26 40,340" \
  -stroke none -fill '#3a6ea5' -draw "polygon 20,4 29,8 21,13" refresh.png
