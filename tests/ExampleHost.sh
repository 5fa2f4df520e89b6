#!/bin/sh
# Runs the example host the way a user would: refused arguments, files and
# models give a message and a non-zero exit; a good run writes the output in
# the input's sample format; an output that names the input file is refused
# before anything is written; output that is not finite is reported.
# usage: ExampleHost.sh <orvan_host> <orvan_make_model> <orvan_make_demo_input> <work folder>
set -u
host=$1 makeModel=$2 makeInput=$3 dir=$4
rm -rf "$dir"
mkdir -p "$dir"
fail() { echo "FAIL: $*"; exit 1; }
# The WAV format tag (1 PCM, 3 float) and bits per sample of a file.
wavFormat() { od -An -tu2 -j20 -N2 "$1" | tr -d ' '; }
wavBits() { od -An -tu2 -j34 -N2 "$1" | tr -d ' '; }

"$makeModel" passthrough "$dir/model.orvan" || fail "cannot write the model"
"$makeInput" "$dir/input.wav" 2 || fail "cannot write the input"
printf 'not a model' > "$dir/bad.orvan"

"$host" > /dev/null 2>&1 && fail "no arguments accepted"
for help in -h --help; do
  "$host" $help > "$dir/log" 2> "$dir/err" || fail "$help exits non-zero"
  grep -q "usage:" "$dir/log" || fail "$help prints no usage"
  [ -s "$dir/err" ] && fail "$help writes to stderr"
done
for size in 0 -5 abc 2000000; do
  "$host" -b $size "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" &&
    fail "block size $size accepted"
  grep -q -- "-b" "$dir/err" || fail "no message on block size $size"
done
"$host" -b 0 "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err"
grep -q "positive block size" "$dir/err" || fail "-b 0 does not say that the block size must be positive"
"$host" -x "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2>&1 && fail "unknown option accepted"
"$host" "$dir/missing.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" && fail "missing input accepted"
grep -q "cannot open" "$dir/err" || fail "no message for a missing input"
"$host" "$dir/input.wav" "$dir/out.wav" "$dir/bad.orvan" > /dev/null 2> "$dir/err" && fail "bad model accepted"
grep -q "refused" "$dir/err" || fail "no message for a refused model"
"$host" "$dir/input.wav" "$dir/out.wav" "$dir/missing.orvan" > /dev/null 2>&1 && fail "missing model accepted"

# The output may not be the input file, under any name that reaches it.
cp "$dir/input.wav" "$dir/original.wav"
mkdir -p "$dir/sub"
ln -f "$dir/input.wav" "$dir/hardlink.wav"
ln -sf input.wav "$dir/symlink.wav"
for same in "$dir/input.wav" "$dir/./input.wav" "$dir/sub/../input.wav" "$dir/hardlink.wav" "$dir/symlink.wav"; do
  "$host" "$dir/input.wav" "$same" "$dir/model.orvan" > /dev/null 2> "$dir/err" && fail "output $same accepted"
  grep -q "is the input file" "$dir/err" || fail "no message for the output $same"
  cmp -s "$dir/input.wav" "$dir/original.wav" || fail "the input was changed through $same"
done

"$host" -b 100 -r -20 "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > "$dir/log" || fail "a good run failed"
grep -q "latency: 512 samples" "$dir/log" || fail "latency not reported"
grep -q "bus 0: Processed" "$dir/log" || fail "bus names not reported"
grep -q "real-time factor" "$dir/log" || fail "real-time factor not reported"
grep -q "output level: .* dBFS RMS" "$dir/log" || fail "output level not reported"
[ -s "$dir/out.wav" ] || fail "no output written"

# The output keeps the input's sample format.
for format in float:3:32 pcm16:1:16 pcm24:1:24; do
  name=${format%%:*} rest=${format#*:}
  tag=${rest%%:*} bits=${rest#*:}
  "$makeInput" "$dir/$name.wav" 1 $name || fail "cannot write a $name input"
  "$host" "$dir/$name.wav" "$dir/$name-out.wav" "$dir/model.orvan" > /dev/null || fail "a $name run failed"
  [ "$(wavFormat "$dir/$name-out.wav")" = "$tag" ] && [ "$(wavBits "$dir/$name-out.wav")" = "$bits" ] ||
    fail "a $name input gave format $(wavFormat "$dir/$name-out.wav"), $(wavBits "$dir/$name-out.wav") bits"
done

# A residual level that is not a number changes nothing: the output stays
# finite. Output that is not finite is reported with a non-zero exit.
"$host" -r nan "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" ||
  fail "-r nan gave output that is not finite: $(cat "$dir/err")"
"$makeInput" "$dir/nan.wav" 1 nan || fail "cannot write an input with a NaN"
"$host" "$dir/nan.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" &&
  fail "output that is not finite accepted"
grep -q "not finite" "$dir/err" || fail "no message for output that is not finite"
echo "example host: all checks passed"
