#!/bin/sh
# What fxhost costs to read its inputs: peak resident memory, seconds and
# the times an input file is opened, for four frames rendered from a still
# into one file, from a still into a sequence, and from a sequence into a
# sequence, at each size, through each fxhost given.
#
#   bench/still_memory.sh [-s "WxH ..."] [-t THREADS] [-p "TYPE ..."] [-f PHOTO] [-e EXT] NAME=FXHOST...
#
# Sizes default to "4200x4200 1920x1080", types to "Zephrons.Boost
# Zephrons.Sharpen", THREADS to 4, PHOTO to tests/data/coffee.png, EXT (the
# outputs' extension) to png; 16-bit PNGs take most of the time at large
# sizes, exr writes several times faster. The inputs are made from PHOTO by
# the first fxhost given (a still Sharpen at each size; the sequence's four
# frames sharpened more each frame), so every fxhost reads the same files.
# Prints one line per run: name, type, size, shape, peak RSS in MB,
# seconds, opens of the input files. The opens are counted in a second run
# under strace when it is installed.
set -u
sizes="4200x4200 1920x1080" threads=4 types="Zephrons.Boost Zephrons.Sharpen" photo=tests/data/coffee.png ext=png
while [ $# -gt 0 ]; do
  case "$1" in
    -s) sizes=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    -p) types=$2; shift 2 ;;
    -f) photo=$2; shift 2 ;;
    -e) ext=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-s SIZES] [-t THREADS] [-p TYPES] [-f PHOTO] [-e EXT] NAME=FXHOST..." >&2; exit 2; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
maker=${1#*=}
have_strace=no
command -v strace >/dev/null 2>&1 && have_strace=yes

for size in $sizes; do
  "$maker" render Zephrons.Sharpen -i "$photo" --size "$size" -o "$work/still.$size.png" >/dev/null ||
    exit 1
  "$maker" render Zephrons.Sharpen -i "$photo" --size "$size" --key Strength@0=0 --key Strength@3=60 \
    --frames 0-3 -o "$work/seq.$size.%04d.png" >/dev/null || exit 1
done

printf "%-6s %-16s %-10s %-20s %9s %8s %6s\n" build type size shape "peak MB" seconds opens
for size in $sizes; do
  for type in $types; do
    for shape in still-file still-sequence sequence-sequence; do
      case $shape in
        still-file) in="$work/still.$size.png" out="$work/out.$ext" ;;
        still-sequence) in="$work/still.$size.png" out="$work/out.%04d.$ext" ;;
        sequence-sequence) in="$work/seq.$size.%04d.png" out="$work/out.%04d.$ext" ;;
      esac
      for build in "$@"; do
        name=${build%%=*} fxhost=${build#*=}
        start=$(date +%s.%N)
        /usr/bin/time -f %M -o "$work/rss" "$fxhost" render "$type" -i "$in" --frames 0-3 --threads "$threads" \
          -o "$out" >/dev/null 2>"$work/err" || { echo "$name $type $size $shape: failed" >&2; cat "$work/err" >&2; }
        end=$(date +%s.%N)
        kb=$(tail -n 1 "$work/rss" | tr -dc 0-9)
        opens=-
        if [ $have_strace = yes ]; then
          strace -f -qq -e trace=openat -o "$work/trace" "$fxhost" render "$type" -i "$in" --frames 0-3 \
            --threads "$threads" -o "$out" >/dev/null 2>&1
          opens=$(grep -c -e "$work/still\.$size\.png\"" -e "$work/seq\.$size\.[0-9]*\.png\"" "$work/trace")
        fi
        printf "%-6s %-16s %-10s %-20s %9d %8.2f %6s\n" "$name" "$type" "$size" "$shape" "$(( ${kb:-0} / 1024 ))" \
          "$(echo "$end - $start" | bc)" "$opens"
        rm -f "$work"/out*."$ext"
      done
    done
  done
done
