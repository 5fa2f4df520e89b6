// orvan_make_demo_input <path> [seconds] [format]: writes the demo's input, a
// mono 48 kHz WAV file: a 440 Hz tone at -12 dBFS over a white noise floor at
// about -60 dBFS, with a second of noise alone at the end. format is float
// (32-bit, the default), pcm16 or pcm24; "nan" writes float with one NaN
// sample in the middle, for hosts that must notice what they cannot process.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = argc == 4 ? argv[3] : "float";
  const int bits = format == "pcm16" ? 16 : format == "pcm24" ? 24 : 32;
  if (argc < 2 || argc > 4 || (format != "float" && format != "nan" && bits == 32)) {
    std::fprintf(stderr, "usage: orvan_make_demo_input <path> [seconds] [float|pcm16|pcm24|nan]\n");
    return 2;
  }
  const int rate = 48000;
  const double seconds = argc >= 3 ? std::atof(argv[2]) : 4.0;
  if (!(seconds >= 1.0 && seconds <= 600.0)) {
    std::fprintf(stderr, "orvan_make_demo_input: seconds must lie between 1 and 600\n");
    return 2;
  }
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const auto toneFrames = frames - static_cast<std::uint32_t>(rate);

  std::vector<float> samples(frames);
  std::uint32_t state = 12345u;
  const double toneAmplitude = std::pow(10.0, -12.0 / 20.0);
  // Uniform noise in [-a, a] has an RMS of a / sqrt(3).
  const double noiseAmplitude = std::pow(10.0, -60.0 / 20.0) * std::sqrt(3.0);
  for (std::uint32_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * noiseAmplitude;
    const double tone = i < toneFrames ? toneAmplitude * std::sin(2.0 * M_PI * 440.0 * i / rate) : 0.0;
    samples[i] = static_cast<float>(tone + noise);
  }
  if (format == "nan") samples[frames / 2] = std::nanf("");

  const std::uint32_t bytes = static_cast<std::uint32_t>(bits / 8);
  std::string wav = "RIFF";
  put32(wav, 36 + frames * bytes);
  wav += "WAVEfmt ";
  put32(wav, 16);
  put16(wav, bits == 32 ? 3 : 1);  // IEEE float or PCM
  put16(wav, 1);                   // mono
  put32(wav, rate);
  put32(wav, rate * bytes);
  put16(wav, static_cast<std::uint16_t>(bytes));
  put16(wav, static_cast<std::uint16_t>(bits));
  wav += "data";
  put32(wav, frames * bytes);
  if (bits == 32) {
    wav.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
  } else {
    // Full scale is 2^(bits - 1); the samples stay well inside it.
    const double scale = std::ldexp(1.0, bits - 1);
    for (float x : samples) {
      const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lrint(x * scale)));
      for (std::uint32_t b = 0; b < bytes; ++b) wav.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    }
  }

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(wav.data(), 1, wav.size(), file) != wav.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "orvan_make_demo_input: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
