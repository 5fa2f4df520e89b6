#!/bin/sh
# Runs the example host the way a user would: refused arguments, files and
# models give a message that names what is wrong and a non-zero exit; a good
# run writes the output in the input's sample format, integer samples rounded
# to nearest; an output that names the input file or a model is refused before
# anything is written; output that is not finite is reported.
# usage: ExampleHost.sh <orvan_host> <orvan_make_model> <orvan_make_demo_input> <work folder>
set -u
host=$1 makeModel=$2 makeInput=$3 dir=$4
rm -rf "$dir"
mkdir -p "$dir"
fail() { echo "FAIL: $*"; exit 1; }
# The WAV format tag (1 PCM, 3 float) and bits per sample of a file.
wavFormat() { od -An -tu2 -j20 -N2 "$1" | tr -d ' '; }
wavBits() { od -An -tu2 -j34 -N2 "$1" | tr -d ' '; }
# Integer PCM files sample by sample, in perl (part of every Debian system):
#   pcm stereo <mono 16-bit WAV> <out>: a stereo copy whose right channel is
#     the input backwards, starting with full-scale samples of both signs;
#   pcm diff <a> <b>: "<samples that differ> <largest difference> <mean
#     difference>" of two 16- or 24-bit files, in steps of their format.
cat > "$dir/pcm.pl" << 'PERL'
use strict;
sub wav {
  open(my $f, '<:raw', $_[0]) or die "$_[0]: $!\n";
  local $/;
  my $d = <$f>;
  my ($channels, $bits, $data, $pos) = (0, 0, '', 12);
  while ($pos + 8 <= length $d) {
    my ($id, $size) = unpack('a4 V', substr($d, $pos, 8));
    ($channels, $bits) = unpack('x2 v x10 v', substr($d, $pos + 8, 16)) if $id eq 'fmt ';
    $data = substr($d, $pos + 8, $size) if $id eq 'data';
    $pos += 8 + $size + ($size & 1);
  }
  die "$_[0]: not 16- or 24-bit PCM\n" unless $bits == 16 || $bits == 24;
  my @s = $bits == 16 ? unpack('s<*', $data) : map { unpack('l<', "\0$_") / 256 } unpack('(a3)*', $data);
  return ($channels, \@s);
}
my ($command, $from, $to) = @ARGV;
if ($command eq 'stereo') {
  my (undef, $left) = wav($from);
  my @right = reverse @$left;
  @right[0 .. 3] = (32767, -32768, 32767, -32768);
  my $pcm = pack('s<*', map { ($left->[$_], $right[$_]) } 0 .. $#right);
  open(my $f, '>:raw', $to) or die "$to: $!\n";
  print $f pack('a4 V a4 a4 V v v V V v v a4 V', 'RIFF', 36 + length $pcm, 'WAVE', 'fmt ', 16, 1, 2, 48000,
                48000 * 4, 4, 16, 'data', length $pcm), $pcm;
} else {
  my ($ca, $x) = wav($from);
  my ($cb, $y) = wav($to);
  die "the files differ in layout\n" unless $ca == $cb && @$x == @$y && @$x;
  my ($count, $largest, $sum) = (0, 0, 0);
  for my $i (0 .. $#$x) {
    my $e = $y->[$i] - $x->[$i];
    $count++ if $e;
    $largest = abs $e if abs $e > $largest;
    $sum += $e;
  }
  printf "%d %d %.4f\n", $count, $largest, $sum / @$x;
}
PERL
pcm() { perl "$dir/pcm.pl" "$@"; }

"$makeModel" passthrough "$dir/model.orvan" || fail "cannot write the model"
"$makeModel" noisegate "$dir/gate.orvan" || fail "cannot write the gate"
"$makeInput" "$dir/input.wav" 2 || fail "cannot write the input"
printf 'not a model' > "$dir/bad.orvan"
head -c 3000 "$dir/gate.orvan" > "$dir/truncated.orvan"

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
# -r takes a level from -96 to 0 dB, the range --help gives.
for level in 1 -97 abc nan inf "" -20dB; do
  "$host" -r "$level" "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err"
  code=$?
  [ $code -eq 2 ] || fail "-r '$level' exits $code, not 2"
  grep -qF -- "-r needs a level in dB from -96 to 0, not '$level'" "$dir/err" || fail "no message on -r '$level'"
done
"$host" -r -96 "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null || fail "-r -96 refused"
"$host" -x "$dir/input.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2>&1 && fail "unknown option accepted"
"$host" "$dir/missing.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" && fail "missing input accepted"
grep -q "cannot open" "$dir/err" || fail "no message for a missing input"

# A model that cannot be opened or read is named with the system's reason,
# also when it is not the first; the library's refusal covers the rest.
mkdir -p "$dir/folder.orvan"
while IFS='|' read -r models message; do
  "$host" "$dir/input.wav" "$dir/out.wav" $models > /dev/null 2> "$dir/err" && fail "models $models accepted"
  grep -qF "$message" "$dir/err" || fail "models $models: '$(cat "$dir/err")', not '$message'"
done << CASES
$dir/missing.orvan|cannot open the model '$dir/missing.orvan': No such file or directory
$dir/model.orvan $dir/missing.orvan|cannot open the model '$dir/missing.orvan': No such file or directory
$dir/folder.orvan|cannot read the model '$dir/folder.orvan': Is a directory
$dir/bad.orvan|the library refused the model (1 channel at 48000 Hz)
$dir/truncated.orvan|the library refused the model (1 channel at 48000 Hz)
$dir/model.orvan $dir/bad.orvan|the library refused the models (1 channel at 48000 Hz)
CASES
if [ "$(id -u)" -ne 0 ]; then # root may read any file
  cp "$dir/model.orvan" "$dir/locked.orvan"
  chmod 000 "$dir/locked.orvan"
  "$host" "$dir/input.wav" "$dir/out.wav" "$dir/locked.orvan" > /dev/null 2> "$dir/err"
  grep -qF "cannot open the model '$dir/locked.orvan': Permission denied" "$dir/err" ||
    fail "no reason given for an unreadable model"
fi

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
# Nor a model, the first or a later one.
cp "$dir/model.orvan" "$dir/model-original.orvan"
ln -sf model.orvan "$dir/model-link.orvan"
while IFS='|' read -r output models; do
  "$host" "$dir/input.wav" "$output" $models > /dev/null 2> "$dir/err" && fail "output $output over $models accepted"
  grep -q "is the model file" "$dir/err" || fail "no message for the output $output over $models"
  cmp -s "$dir/model.orvan" "$dir/model-original.orvan" || fail "the model was changed through $output"
done << CASES
$dir/model.orvan|$dir/model.orvan
$dir/sub/../model.orvan|$dir/model.orvan
$dir/model-link.orvan|$dir/model.orvan
$dir/model.orvan|$dir/model-link.orvan
$dir/model.orvan|$dir/gate.orvan $dir/model.orvan
CASES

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

# Integer output is rounded to nearest and clipped while still float: at -r 0
# the gate passes its input (tone and noise) through, so 16-bit stereo, full
# scale included, comes back sample for sample, and 24-bit within its float
# error and without bias.
"$makeInput" "$dir/tone16.wav" 2 pcm16 && pcm stereo "$dir/tone16.wav" "$dir/stereo16.wav" ||
  fail "cannot write a 16-bit stereo input"
"$makeInput" "$dir/tone24.wav" 2 pcm24 || fail "cannot write a 24-bit input"
for name in stereo16 tone24; do
  "$host" -r 0 "$dir/$name.wav" "$dir/$name-out.wav" "$dir/gate.orvan" > /dev/null || fail "a $name run failed"
done
read -r differ largest mean << DIFF
$(pcm diff "$dir/stereo16.wav" "$dir/stereo16-out.wav")
DIFF
[ "$differ" = 0 ] || fail "16-bit pass-through: $differ samples differ, by up to $largest, mean $mean steps"
read -r differ largest mean << DIFF
$(pcm diff "$dir/tone24.wav" "$dir/tone24-out.wav")
DIFF
[ "$largest" -le 2 ] && awk -v m="$mean" 'BEGIN { exit !(m > -0.01 && m < 0.01) }' ||
  fail "24-bit pass-through: $differ samples differ, by up to $largest, mean $mean steps"

# Output that is not finite is reported with a non-zero exit.
"$makeInput" "$dir/nan.wav" 1 nan || fail "cannot write an input with a NaN"
"$host" "$dir/nan.wav" "$dir/out.wav" "$dir/model.orvan" > /dev/null 2> "$dir/err" &&
  fail "output that is not finite accepted"
grep -q "not finite" "$dir/err" || fail "no message for output that is not finite"
echo "example host: all checks passed"
