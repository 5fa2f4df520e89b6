#!/bin/sh
# Runs the example host the way a user would: refused arguments, files and
# models give a message and a non-zero exit; a good run writes the output.
# usage: ExampleHost.sh <orvan_host> <orvan_make_model> <orvan_make_demo_input> <work folder>
set -u
host=$1 makeModel=$2 makeInput=$3 dir=$4
mkdir -p "$dir"
fail() { echo "FAIL: $*"; exit 1; }

"$makeModel" passthrough "$dir/model.orvan" || fail "cannot write the model"
"$makeInput" "$dir/input.wav" 2 || fail "cannot write the input"
printf 'not a model' > "$dir/bad.orvan"

"$host" > /dev/null 2>&1 && fail "no arguments accepted"
"$host" -b 0 "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2>&1 && fail "block size 0 accepted"
"$host" -x "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2>&1 && fail "unknown option accepted"
"$host" "$dir/missing.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" && fail "missing input accepted"
grep -q "cannot open" "$dir/err" || fail "no message for a missing input"
"$host" "$dir/input.wav" "$dir/out.wav" "$dir/bad.orvan" > /dev/null 2> "$dir/err" && fail "bad model accepted"
grep -q "refused" "$dir/err" || fail "no message for a refused model"
"$host" "$dir/input.wav" "$dir/out.wav" "$dir/missing.orvan" > /dev/null 2>&1 && fail "missing model accepted"

"$host" -b 100 -r -20 "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > "$dir/log" || fail "a good run failed"
grep -q "latency: 512 samples" "$dir/log" || fail "latency not reported"
grep -q "bus 0: Processed" "$dir/log" || fail "bus names not reported"
grep -q "real-time factor" "$dir/log" || fail "real-time factor not reported"
grep -q "output level: .* dBFS RMS" "$dir/log" || fail "output level not reported"
[ -s "$dir/out.wav" ] || fail "no output written"
echo "example host: all checks passed"
