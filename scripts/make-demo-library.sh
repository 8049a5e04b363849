#!/usr/bin/env bash
# Makes a small demo music library for tavimo-devservice: short sine-tone MP3
# files with ID3v1 tags (Chinese texts in GBK, the code page of the player's
# users, plus a few Latin and UTF-8 ones and one file without a tag) and a few
# cover pictures.
#
#   scripts/make-demo-library.sh DIR
#
# Safe to re-run: files that exist already are kept, so track ids (the MD5 of
# each file) stay the same from run to run.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
DIR=$1
mkdir -p "$DIR/covers"

for tool in sox lame iconv convert; do
  command -v "$tool" >/dev/null || { echo "make-demo-library: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# One field of an ID3v1 tag: the text in the given encoding, cut to the field
# size and padded with NUL bytes.
tag_field() { # text size encoding
  local text=$1 size=$2 enc=$3
  if [ "$enc" = gbk ]; then
    printf '%s' "$text" | iconv -f UTF-8 -t GBK > "$WORK/field"
  else
    printf '%s' "$text" > "$WORK/field"
  fi
  head -c "$size" "$WORK/field"
  local n
  n=$(stat -c %s "$WORK/field")
  if [ "$n" -lt "$size" ]; then head -c $((size - n)) /dev/zero; fi
}

# Appends an ID3v1.1 tag (title, artist, album, year, track number, genre).
write_tag() { # file title artist album year track encoding
  {
    printf 'TAG'
    tag_field "$2" 30 "$7"
    tag_field "$3" 30 "$7"
    tag_field "$4" 30 "$7"
    tag_field "$5" 4 latin
    head -c 28 /dev/zero
    printf '\000'
    printf '%b' "\\0$(printf '%03o' "$6")"
    printf '\015'  # genre 13: Pop
  } >> "$1"
}

# file name | title | artist | album | tone in Hz | seconds | tag encoding
TRACKS=$(cat <<'EOF'
demo01.mp3|月亮代表我的心|邓丽君|淡淡幽情|440|6
demo02.mp3|甜蜜蜜|邓丽君|淡淡幽情|466|4
demo03.mp3|小城故事|邓丽君|淡淡幽情|494|5
demo04.mp3|但愿人长久|王菲|菲靡靡之音|523|7
demo05.mp3|红豆|王菲|菲靡靡之音|554|3
demo06.mp3|传奇|王菲|菲靡靡之音|587|8
demo07.mp3|后来|刘若英|我等你|622|4
demo08.mp3|很爱很爱你|刘若英|我等你|659|5
demo09.mp3|晴天|周杰伦|叶惠美|698|9
demo10.mp3|七里香|周杰伦|七里香|740|3
demo11.mp3|稻香|周杰伦|魔杰座|784|6
demo12.mp3|江南|林俊杰|第二天堂|831|4
demo13.mp3|夜空中最亮的星|逃跑计划|世界|880|5
demo14.mp3|平凡之路|朴树|猎户星座|932|7
demo15.mp3|南山南|马頔|孤鸟的歌|988|3
demo16.mp3|成都|赵雷|无法长大|1047|10
demo17.mp3|Morning Light|The Lanterns|Harbour Songs|330|4
demo18.mp3|Paper Boats|The Lanterns|Harbour Songs|349|5
demo19.mp3|Slow River|Anna Berg|Northern Lines|370|6
demo20.mp3|Glass Garden|Anna Berg|Northern Lines|392|3
demo21.mp3|Blue Hour|Milo & The Keys|Late Trains|415|8
demo22.mp3|Silver Line|Milo & The Keys|Late Trains|262|4
demo23.mp3|Tea & Rain|Kenji Mori|Quiet Rooms|277|5
demo24.mp3|Long Way Home|Kenji Mori|Quiet Rooms|294|6
demo25.mp3|茉莉花|民歌合集|中国民歌|311|4
demo26.mp3|康定情歌|民歌合集|中国民歌|1109|5
demo27.mp3|送别|李叔同|中国民歌|1175|3
demo28.mp3|Café Olé|Léa Dubois|Rue Lumière|1245|4|utf8
demo29.mp3|夜曲|周杰伦|十一月的萧邦|1319|5|utf8
demo30.mp3|Midnight City Lights|Night Drive|Neon Roads|1397|6
demo31.mp3|Sunset Boulevard|Night Drive|Neon Roads|1480|4
demo32.mp3|海阔天空|Beyond|乐与怒|1568|7
demo33.mp3|无标签的歌|||600|3|none
EOF
)

made=0
n=0
while IFS='|' read -r file title artist album hz seconds enc; do
  [ -n "$file" ] || continue
  n=$((n + 1))
  out="$DIR/$file"
  if [ -s "$out" ]; then continue; fi
  enc=${enc:-gbk}
  # Latin-only texts are the same bytes in either encoding.
  # No dither: the same input gives the same bytes, so track ids are the same everywhere.
  sox -q -D -n -r 22050 -c 1 -b 16 "$WORK/tone.wav" synth "$seconds" sine "$hz" fade 0.05 "$seconds" 0.2
  lame --quiet -b 48 -m m "$WORK/tone.wav" "$WORK/tone.mp3"
  if [ "$enc" != none ]; then
    write_tag "$WORK/tone.mp3" "$title" "$artist" "$album" 2011 "$n" "$enc"
  fi
  mv -n "$WORK/tone.mp3" "$out" # never replaces a file another run made meanwhile
  made=$((made + 1))
done <<< "$TRACKS"

# Cover pictures: plain gradients, no text (no font needed).
COVERS="cover01.png|#e66465|#9198e5
cover02.png|#2a9d8f|#e9c46a
cover03.png|#264653|#f4a261
cover04.jpg|#8338ec|#ffbe0b"
while IFS='|' read -r file from to; do
  out="$DIR/covers/$file"
  if [ -s "$out" ]; then continue; fi
  convert -size 160x160 "gradient:$from-$to" "$WORK/$file"
  mv -n "$WORK/$file" "$out"
  made=$((made + 1))
done <<< "$COVERS"

echo "make-demo-library: $DIR holds $n tracks and 4 covers ($made made now)"
