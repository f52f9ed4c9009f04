#!/bin/sh
# Peak resident memory of every plug-in rendering one frame through fxhost.
#
#   bench/peak_memory.sh [-j JOBS] [-s WxH] [-t THREADS] [-a FILE [-b FILE]] [FXHOST] [TYPE...]
#
# With -a the frame is rendered from that file (at its size, -s unused),
# and with -b plug-ins taking two inputs or more get that file as input B;
# else the built-in test picture at WxH.
# Prints one line per run: type, settings, peak RSS in MB, seconds, status.
# Each run gets `timeout 300`; JOBS (default 2) runs at a time: an
# 8192x8192 frame can take several GB, so keep it low on a shared machine.
# The two-input transitions are rendered half way through, over clip B,
# and once more in the field mode with the most samples (their largest
# buffers).
set -u
jobs=2 size=8192x8192 threads=4 in_a= in_b=
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -s) size=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    -a) in_a=$2; shift 2 ;;
    -b) in_b=$2; shift 2 ;;
    *) break ;;
  esac
done
fxhost=${1:-build/bin/fxhost}
[ $# -gt 0 ] && shift
listing=$(ZEPHRONS_QUIET=1 "$fxhost" list | awk 'NR > 1 { print $1, $3 }')
if [ $# -gt 0 ]; then types="$*"; else types=$(echo "$listing" | awk '{ print $1 }'); fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# The settings each type is measured with, one line per run ("-" for the
# defaults).
settings() {
  case "$1" in
    Zephrons.StripSlideSW) p=Slide ;;
    Zephrons.*SW) p=Turn ;;
    *) echo -; return ;;
  esac
  echo "--set $p=0.5 --set 'Background: %s=3'"
  # MeltSlideSW renders one sample.
  most="--set Samples=10"
  [ "$1" = Zephrons.MeltSlideSW ] && most=""
  echo "--set $p=0.5 --set 'Background: %s=3' --set 'Frame Mode=2' $most"
}

# The inputs of each type: "--size WxH", or the files.
inputs() {
  if [ -z "$in_a" ]; then echo "--size $size"; return; fi
  n_in=$(echo "$listing" | awk -v t="$1" '$1 == t { n = $2; sub(/.*-/, "", n); print n }')
  if [ -n "$in_b" ] && [ "${n_in:-1}" -ge 2 ]; then echo "-i $in_a -i $in_b"; else echo "-i $in_a"; fi
}
for t in $types; do
  i=$(inputs "$t")
  settings "$t" | while IFS= read -r s; do printf '%s\t%s\t%s\n' "$t" "$i" "$s"; done
done > "$work/runs"

export fxhost threads work
n=0
while IFS= read -r line; do n=$((n + 1)); printf '%s\t%s\n' "$n" "$line"; done < "$work/runs" |
  xargs -d '\n' -P "$jobs" -n 1 sh -c '
    IFS="	" read -r n t i s <<END
$1
END
    if [ "$s" = "-" ]; then set --; else eval "set -- $s"; fi
    start=$(date +%s.%N)
    # $i: words without quotes (file names with no blanks).
    /usr/bin/time -f %M -o "$work/$n.rss" timeout 300 "$fxhost" render "$t" $i --threads "$threads" \
      "$@" -o "$work/$n.png" >"$work/$n.log" 2>&1
    rc=$?
    end=$(date +%s.%N)
    kb=$(tail -n 1 "$work/$n.rss" 2>/dev/null | tr -dc 0-9)
    status=ok
    [ $rc -eq 124 ] && status=timeout
    [ $rc -ne 0 ] && [ $rc -ne 124 ] && status="exit $rc"
    note=$(grep -v "^Command" "$work/$n.log" | head -n 1 | cut -c 1-120)
    printf "%-24s %-64s %8s MB %7.1f s  %s  %s\n" "$t" "$s" "$(( ${kb:-0} / 1024 ))" \
      "$(echo "$end - $start" | bc)" "$status" "$note"
    rm -f "$work/$n.png"
  ' sh
