#!/usr/bin/env bash
# Makes a music folder for trying the disk scan: copies of the demo library's
# songs grown to the size the scanner takes (it leaves files under 1 MiB
# alone as jingles and ringtones). Each copy keeps its song's sound and ID3v1
# tag, with silence (zero bytes) between them.
#
#   scripts/make-demo-music-folder.sh LIBRARY_DIR MUSIC_DIR
#
# Safe to re-run: files that exist already are kept.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 LIBRARY_DIR MUSIC_DIR" >&2
  exit 2
fi
LIBRARY=$1
MUSIC=$2
mkdir -p "$MUSIC"

count=0
for song in "$LIBRARY"/*.mp3; do
  [ -e "$song" ] || continue
  count=$((count + 1))
  [ "$count" -le 8 ] || break
  target="$MUSIC/$(basename "$song")"
  [ -e "$target" ] && continue
  size=$(stat -c %s "$song")
  [ "$size" -gt 128 ] || continue
  body=$((size - 128))
  head -c "$body" "$song" > "$target.part"
  # 1.25 MiB in all, the tag last, where the scanner reads it.
  truncate -s $((1310720 - 128)) "$target.part"
  tail -c 128 "$song" >> "$target.part"
  mv "$target.part" "$target"
done
echo "make-demo-music-folder: $(ls "$MUSIC" | wc -l) songs in $MUSIC"
