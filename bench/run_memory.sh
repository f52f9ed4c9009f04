#!/bin/sh
# Peak resident memory of a run of several frames against a run of one, at
# the largest square frame the memory budget lets each plug-in render, from
# the built-in test picture, through each fxhost given.
#
#   bench/run_memory.sh [-n FRAMES] [-t THREADS] [-e EXT] [-p "TYPE ..."] NAME=FXHOST...
#
# The largest square is 8192x8192 (the largest --size) unless the plug-in
# refuses that frame; then it is the side of the largest frame the refusal
# line names. The run of FRAMES (default 3) frames writes a numbered
# sequence, so each frame but the last is written while the next renders
# where the budget has room. EXT (the outputs' extension) defaults to exr,
# which writes 8192x8192 frames several times faster than 16-bit PNG.
# Types default to the plug-ins nearest the budget at 8192x8192 and a light
# one. Runs one at a time: a run can take 4 GB or more.
# Prints one line per run: name, type, size, frames, peak RSS in MiB,
# seconds, status.
set -u
frames=3 threads=4 ext=exr
types="Zephrons.ColourCopy Zephrons.ZoneStreak Zephrons.Bleb Zephrons.Glow Zephrons.Channel"
while [ $# -gt 0 ]; do
  case "$1" in
    -n) frames=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    -e) ext=$2; shift 2 ;;
    -p) types=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-n FRAMES] [-t THREADS] [-e EXT] [-p TYPES] NAME=FXHOST..." >&2; exit 2; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# run NAME FXHOST TYPE SIZE FRAMES OUT: one line; the refusal line, if any,
# is left in $work/err.
run() {
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss" "$2" render "$3" --size "$4" --frames "0-$(($5 - 1))" --threads "$threads" \
    -o "$work/$6" >/dev/null 2>"$work/err"
  rc=$?
  end=$(date +%s.%N)
  kb=$(tail -n 1 "$work/rss" | tr -dc 0-9)
  status=ok
  [ $rc -ne 0 ] && status="exit $rc"
  printf "%-6s %-20s %-10s %6d %9d %8.1f  %s\n" "$1" "$3" "$4" "$5" "$(( ${kb:-0} / 1024 ))" \
    "$(echo "$end - $start" | bc)" "$status"
  rm -f "$work"/out*."$ext"
}

printf "%-6s %-20s %-10s %6s %9s %8s  %s\n" build type size frames "peak MiB" seconds status
for type in $types; do
  # The side from the first fxhost given: every build renders the same frame.
  maker=${1#*=}
  "$maker" render "$type" --size 8192x8192 -o "$work/probe.$ext" >/dev/null 2>"$work/err"
  rm -f "$work/probe.$ext"
  pixels=$(sed -n 's/.*frames up to \([0-9]*\) pixels render.*/\1/p' "$work/err" | head -n 1)
  side=8192
  [ -n "$pixels" ] && side=$(echo "sqrt($pixels)" | bc)
  for build in "$@"; do
    name=${build%%=*} fxhost=${build#*=}
    run "$name" "$fxhost" "$type" "${side}x$side" 1 "out.$ext"
    run "$name" "$fxhost" "$type" "${side}x$side" "$frames" "out.####.$ext"
  done
done
