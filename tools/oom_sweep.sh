#!/bin/bash
# Runs every plug-in but the PostScript ones and the GL transitions short of
# memory and sorts how each run ends:
#   abort   the process ended on a signal (status 128 or more)
#   timeout not done in 600 seconds
#   black0  status 0 with a frame black (every RGB sample 0) that renders
#           with colour when memory is plentiful
#   line1   status 1: a frame refused or passed through, with its line
#   host2   status 2: the host itself could not go on, with its line
#   same0   status 0, every frame as with plenty of memory
#   other0  status 0, a frame unlike the one made with plenty of memory
#           (the effect went on with less, as its description says)
#   done0   status 0, no frame black (under prlimit, where the frames are
#           not compared)
#
#   tools/oom_sweep.sh BUILD OUT alloc [WxH]
#       the preloaded allocator (tools/oom_sweep_alloc.cpp) fails one block
#       of 200,000 bytes or more, the one after the first k, k = 2 .. 40
#       (the first two are the host's input and output); at the default
#       2048x128 a blur's line buffers are such blocks too
#   tools/oom_sweep.sh BUILD OUT as BYTES WxH
#       under prlimit --as=BYTES; a plug-in is rendered without the limit
#       only where a frame comes out black
#
# Two frames, --threads 2, from the test picture. OUT gets one line a run
# in runs.tsv (plug-in, k or "as", status, class, first line said) and,
# in summary.txt, for each class the number of plug-ins with a run of it.
# JOBS (default 6) runs at once.
set -u
BUILD=$(cd "$1" && pwd)
OUT=$2
MODE=$3
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
FX=$BUILD/bin/fxhost

if [ "$MODE" = alloc ]; then
  SIZE=${4:-2048x128}
  SHIM=$OUT/oom_sweep_alloc.so
  g++ -O2 -shared -fPIC -o "$SHIM" "$HERE/oom_sweep_alloc.cpp" -lpthread || exit 2
  KS=$(seq 2 40)
else
  LIMIT=$4
  SIZE=$5
  KS=as
fi

"$FX" list | awk 'NR > 1 { print $1 }' | grep -v -e '^Zephrons.Typo$' -e '^Zephrons.Jaws$' -e 'SW$' >"$OUT/plugins.txt"

black() {  # whether every RGB sample of a binary PPM is 0
  python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
# P6 header: magic, width, height, maxval, one white space.
fields, i = [], 2
while len(fields) < 3:
    while d[i:i + 1].isspace(): i += 1
    j = i
    while not d[j:j + 1].isspace(): j += 1
    fields.append(d[i:j]); i = j
sys.exit(0 if d[i + 1:].count(0) == len(d) - i - 1 else 1)' "$1"
}

run_one() {
  local p=$1 k=$2 dir="$OUT/work/${1#Zephrons.}" rc
  mkdir -p "$dir"
  if [ "$k" = ref ]; then
    timeout 600 "$FX" render "$p" --size "$SIZE" --frames 0-1 --threads 2 -o "$dir/ref.#.ppm" >"$dir/ref.log" 2>&1
    echo $? >"$dir/ref.rc"
    return
  fi
  rm -f "$dir/$k".*.ppm
  if [ "$k" = as ]; then
    timeout 600 prlimit --as="$LIMIT" "$FX" render "$p" --size "$SIZE" --frames 0-1 --threads 2 -o "$dir/$k.#.ppm" \
      >"$dir/$k.log" 2>&1
  else
    OOM_FAIL_FROM=200000 OOM_FAIL_AFTER=$k OOM_FAILURES=1 LD_PRELOAD=$SHIM timeout 600 "$FX" render "$p" \
      --size "$SIZE" --frames 0-1 --threads 2 -o "$dir/$k.#.ppm" >"$dir/$k.log" 2>&1
  fi
  rc=$?
  local class
  if [ $rc = 124 ]; then
    class=timeout
  elif [ $rc -gt 124 ]; then
    class=abort
  elif [ $rc = 1 ]; then
    class=line1
  elif [ $rc = 2 ]; then
    class=host2
  elif [ $rc != 0 ]; then
    class=abort
  else
    if [ "$k" = as ]; then
      class=done0
      for f in 0 1; do
        if [ -f "$dir/$k.$f.ppm" ] && black "$dir/$k.$f.ppm"; then
          [ -f "$dir/ref.rc" ] || run_one "$p" ref
          black "$dir/ref.$f.ppm" || class=black0
        fi
      done
    fi
    [ "$k" = as ] || class=same0
    [ "$k" = as ] || for f in 0 1; do
      if ! cmp -s "$dir/$k.$f.ppm" "$dir/ref.$f.ppm"; then
        class=other0
        if [ -f "$dir/$k.$f.ppm" ] && black "$dir/$k.$f.ppm" && ! black "$dir/ref.$f.ppm"; then
          class=black0
          break
        fi
      fi
    done
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$p" "$k" "$rc" "$class" "$(head -n 1 "$dir/$k.log")" >"$dir/$k.row"
  rm -f "$dir/$k".*.ppm
}
export -f run_one black
export OUT FX SIZE KS
export SHIM=${SHIM:-} LIMIT=${LIMIT:-}

[ "$MODE" = alloc ] && xargs -a "$OUT/plugins.txt" -P "${JOBS:-6}" -I{} bash -c 'run_one {} ref'
for p in $(cat "$OUT/plugins.txt"); do for k in $KS; do echo "$p $k"; done; done |
  xargs -P "${JOBS:-6}" -L 1 bash -c 'run_one $0 $1'
cat "$OUT"/work/*/*.row | sort >"$OUT/runs.tsv"
# How many plug-ins had a run of each class.
awk -F'\t' '!seen[$1 FS $4]++ { count[$4]++ } END { for (c in count) print c, count[c] }' "$OUT/runs.tsv" |
  sort >"$OUT/summary.txt"
cat "$OUT/summary.txt"
