// The work bound against the CPU it stands for. Every model here is written
// to sit just under the bound (ProcessorPlan::kMaxWorkPerSecond multiply-add
// equivalents per second of host audio), each of a shape that loads the CPU
// in its own way: matrix products, kernels on short rows, many calls on
// little data, transcendental functions, streamed weights, ticks, big
// transforms, the mix of many buses. For each the hop is chosen so that the
// processor's plan comes as close under 90 % of the bound as a whole hop
// allows; then seconds of 48 kHz audio stream through the C interface in
// 512-sample blocks.
//
//   BM_ModelAtTheBound/<shape>   "plan_pct": the plan's work per second over
//                                the bound, in %; "cpu_per_audio_s": CPU
//                                seconds per second of audio (below 1 is
//                                faster than real time); "cpu_at_bound_s":
//                                the same scaled to the whole bound, the CPU
//                                a model of that shape exactly at the bound
//                                would take per second of audio; "hop".
//
// A bound that holds for every shape keeps cpu_at_bound_s below 1 on every
// row, on every variant (--variant=avx2 for machines without AVX-512).
//
//   BM_CreationAtTheProbeBound   a model whose creation probe costs just
//                                under what ProcessorPlan::kMaxProbeSeconds
//                                allows: four convs that each hold 127 frames
//                                back, as wide as that allows. "probe_pct":
//                                the probe's planned work over its bound;
//                                "create_s": CPU seconds of the create call.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ModelProbe.h"
#include "OrvanEngine.h"
#include "OrvanProcessor.h"
#include "ProcessorPlan.h"
#include "neural/LayerType.h"
#include "support/LayerRecords.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace {

using orvan::LayerType;
using orvan::ProcessorPlan;
using orvan::test::ModelFileWriter;
using orvan::test::Packing;
using orvan::test::TempFolder;

constexpr double kRate = 48000.0;
// blocksPerSecond below truncates 48000 / 512 = 93.75 to 93, so one timed run streams 93 × 512 =
// 47,616 samples, about 0.992 s of audio rather than a full second.
constexpr int kBlock = 512;
// The hop search compares plans with 0.9 × kMaxWorkPerSecond, and the probe search compares probes
// with 0.9 × the probe budget, so both stop just under the bound.
constexpr double kTarget = 0.9;  // of the bound

// CLOCK_PROCESS_CPUTIME_ID sums the CPU of every thread in the process, so work the library does
// on its own threads is counted; callers only ever take the difference of two readings.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Deterministic weights from a xorshift32 sequence that restarts on every call. Each state is
// mapped through state % 2001 to a step of 0.001 in [-1, 1], then scaled: a remainder of 1500
// gives scale × 0.5. Equal n and scale always give equal vectors.
std::vector<float> weights(std::size_t n, float scale) {
  std::vector<float> w(n);
  unsigned state = 2463534242u;
  for (float& x : w) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    x = scale * (static_cast<float>(state % 2001u) / 1000.0f - 1.0f);
  }
  return w;
}

// The weight count is the product of the four kernel dimensions, and the bias has cout values. For
// example, the 3 × 3 conv from 32 to 32 columns in conv_32ch gets 9 × 32 × 32 = 9216 weights. The
// stride and offset arguments pass to addConv unchanged.
void conv(ModelFileWriter& w, const std::string& name, const std::string& input, int kT, int kF, int cin,
          int cout, int strideT = 1, int strideF = 1, int offset = 0) {
  orvan::test::addConv(w, name, input, {kT, kF, cin, cout},
                       weights(static_cast<std::size_t>(kT) * kF * cin * cout, 0.1f),
                       weights(static_cast<std::size_t>(cout), 0.01f), strideT, strideF, offset);
}

// A transposed convolution from cin to two columns, strides of 2.
void upTo2(ModelFileWriter& w, const std::string& name, const std::string& input, int kT, int kF, int cin,
           bool bias) {
  // Dimensions go as {kT, kF, 2, cin}, output columns before input, and the weight count is the
  // same product. The bias is two zeros when asked for and an empty vector otherwise.
  orvan::test::addTransposedConv(w, name, input, {kT, kF, 2, cin},
                                 weights(static_cast<std::size_t>(kT) * kF * 2 * cin, 0.1f), 2,
                                 bias ? std::vector<float>{0.0f, 0.0f} : std::vector<float>{}, 2, 2);
}

// A record of just a type and one input name, used here for the activation layers that carry no
// further fields.
void simple(ModelFileWriter& w, const std::string& name, LayerType type, const std::string& input) {
  w.beginLayer(name, static_cast<int>(type)).inputName(input);
}

// One shape: the host's channels, the model's FFT (its window too) and the
// rest of its header and graph.
struct Shape {
  // Used both in the benchmark name BM_ModelAtTheBound/<name> and as the prefix of every model
  // file this shape writes.
  const char* name;
  int hostChannels;
  // Written as both the FFT and the window size; the hop search runs over hops 1 to fft / 2.
  int fft;
  // Runs after writeShape has set rate, FFT, window and hop, and adds packing, sensitivity, buses
  // and layers; each build here ends by naming the output layer.
  std::function<void(ModelFileWriter&)> build;
  // Every copy is the same file: plannedWork loads this many into one processor, and the benchmark
  // creates a stem separator of this many.
  int models = 1;  // a stem separator of this many copies
};

// A function-local static, built on first call and kept for the whole run, so the registration
// lambdas can hold references to its elements.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"conv_32ch", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(513)).skipSensitivity(1);
         // The complex packing feeds the first conv two input columns, where the magnitude
         // packings below feed one.
         conv(w, "in", "input", 1, 1, 2, 32);
         conv(w, "mid", "in", 3, 3, 32, 32);
         conv(w, "out", "mid", 1, 1, 32, 2);
         w.output("out");
       }},
      {"kernel_as_wide_as_the_frame", 1, 8192,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(4096)).skipSensitivity(1);
         // A kernel as wide as the 4096-row magnitude frame, so each frame is one long dot
         // product.
         conv(w, "wide", "input", 1, 4096, 1, 1);
         w.output("wide");
       }},
      {"depthwise_wide_kernel", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(512)).skipSensitivity(1);
         conv(w, "depthwise", "input", 3, 63, 1, 2);
         w.output("depthwise");
       }},
      {"dense_one_column", 1, 4096,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(2048)).skipSensitivity(1);
         // One 2048 × 2048 matrix, 4,194,304 weights, applied to the single column with no bias.
         w.beginLayer("dense", static_cast<int>(LayerType::dense))
             .inputName("input")
             .tensor({2048, 2048, 1}, weights(2048u * 2048u, 0.02f))
             .tensor({}, {});
         w.output("dense");
       }},
      {"dense_32_columns", 1, 512,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(256)).skipSensitivity(1);
         conv(w, "in", "input", 1, 1, 2, 32);
         // A weight tensor of 256 × 256 × 32 = 2,097,152 values, one 256 × 256 matrix per column
         // of the conv's 32, with a bias of 256 × 32.
         w.beginLayer("dense", static_cast<int>(LayerType::dense))
             .inputName("in")
             .tensor({256, 256, 32}, weights(256u * 256u * 32u, 0.05f))
             .tensor({256, 32}, weights(256u * 32u, 0.01f));
         conv(w, "out", "dense", 1, 1, 32, 2);
         w.output("out");
       }},
      {"chain_of_tiny_layers", 1, 4,
       [](ModelFileWriter& w) {
         // FFT 4 limits the hop search to hops 1 and 2, so almost all the cost lies in the 500
         // relu calls on a one-row frame.
         w.inputPacking(Packing::magnitude(1)).skipSensitivity(1);
         std::string last = "input";
         for (int i = 0; i < 500; ++i) {
           const std::string name = "relu" + std::to_string(i);
           simple(w, name, LayerType::relu, last);
           last = name;
         }
         w.output(last);
       }},
      {"softplus_on_a_wide_frame", 2, 8192,
       [](ModelFileWriter& w) {
         // Two host channels and a two-channel model with 4097 complex bins, so the four softplus
         // layers each evaluate the function over the whole frame of both channels.
         w.inputChannels(2).outputChannels(2).inputPacking(Packing::complex(4097)).skipSensitivity(1);
         std::string last = "input";
         for (int i = 0; i < 4; ++i) {
           const std::string name = "softplus" + std::to_string(i);
           simple(w, name, LayerType::softplus, last);
           last = name;
         }
         w.output(last);
       }},
      {"separable_conv_many_taps", 1, 2048,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(1025)).skipSensitivity(1);
         w.beginLayer("sep", static_cast<int>(LayerType::separableChannelConv))
             .inputName("input")
             .tensor({3}, {0.25f, 0.5f, 0.25f})
             .tensor({127}, weights(127, 0.01f));
         w.output("sep");
       }},
      {"strided_conv_and_transposed_conv", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(512)).skipSensitivity(1);
         // Stride 2 in both directions, down to 16 columns, then upTo2 back to the two columns the
         // complex output takes.
         conv(w, "down", "input", 2, 3, 2, 16, 2, 2);
         upTo2(w, "up", "down", 2, 4, 16, true);
         w.output("up");
       }},
      {"attention_two_columns", 1, 8192,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(4096)).skipSensitivity(1);
         // As in AttentionBench, the record is the C × C mixing, the F × C tensor, a byte, then
         // the taps; AttentionBench counts F × C × (H + C) multiply-adds a push, here 4096 × 2 ×
         // 50 = 409,600.
         w.beginLayer("attend", static_cast<int>(LayerType::selfAttention))
             .inputName("input")
             .tensor({2, 2}, {0.5f, 0.1f, -0.1f, 0.5f})
             .tensor({4096, 2}, weights(8192, 0.01f))
             .int8(0)
             .tensor({48, 2}, weights(96, 0.05f));
         w.output("attend");
       }},
      {"many_frequency_bands", 1, 8192,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(4096)).skipSensitivity(1);
         // A count of 4096 bands, then a start row and a three-value kernel for each band.
         ModelFileWriter::Layer& bands = w.beginLayer("bands", static_cast<int>(LayerType::frequencyRescale))
                                             .inputName("input")
                                             .int16(4096);
         // Starts are clamped to 4096 − 3 = 4093, so a three-row window from any start ends at row
         // 4095 at most; for b = 4095 the start is 4093.
         for (int b = 0; b < 4096; ++b) bands.int16(std::min(b, 4096 - 3)).tensor({3}, {0.25f, 0.5f, 0.25f});
         w.output("bands");
       }},
      {"concat_of_64_branches", 1, 256,
       [](ModelFileWriter& w) {
         // 64 relu branches of the one magnitude column are concatenated into 64 columns, and a 1
         // × 1 conv takes them back to the one column of the magnitude output.
         w.inputPacking(Packing::magnitude(128)).outputPacking(Packing::magnitude(128)).skipSensitivity(1);
         std::vector<std::string> branches;
         for (int i = 0; i < 64; ++i) {
           branches.push_back("b" + std::to_string(i));
           simple(w, branches.back(), LayerType::relu, "input");
         }
         w.beginLayer("join", static_cast<int>(LayerType::concat)).inputNames(branches);
         conv(w, "out", "join", 1, 1, 64, 1);
         w.output("out");
       }},
      {"rms_norm_on_narrow_rows", 1, 16384,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(8192)).skipSensitivity(1);
         w.beginLayer("norm", static_cast<int>(LayerType::norm))
             .inputName("input")
             .int8(1)
             .tensor({2}, {1.0f, 1.0f})
             .tensor({2}, {0.0f, 0.0f});
         w.output("norm");
       }},
      {"transforms_alone_8_channels", 8, 16384,
       [](ModelFileWriter& w) {
         // Eight host channels and FFT 16384, with the output taken straight from the input and no
         // layers, so the cost is framing and transforms.
         w.inputPacking(Packing::complex(8)).skipSensitivity(1);
         w.output("input");
       }},
      {"fifteen_buses_mask_mode", 2, 2048,
       [](ModelFileWriter& w) {
         std::vector<std::string> names;
         // 15 named buses plus Residual; the conv's 30 output columns are 15 × 2.
         for (int b = 0; b < 15; ++b) names.push_back("Bus" + std::to_string(b));
         names.push_back("Residual");
         w.inputPacking(Packing::complex(1025)).skipSensitivity(0).busNames(names);
         conv(w, "split", "input", 1, 1, 2, 30);
         w.output("split");
       }},
      {"frames_alone", 1, 64,
       [](ModelFileWriter& w) {
         // FFT 64 allows hops 1 to 32, so the engine's per-frame cost is reached with the smallest
         // frames in this set.
         w.inputPacking(Packing::complex(33)).skipSensitivity(0);
         w.output("input");
       }},
      {"strided_conv", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(512)).skipSensitivity(1);
         conv(w, "down", "input", 2, 3, 2, 16, 2, 2);
         // The same strided conv as in strided_conv_and_transposed_conv, but with a 1 × 1 upTo2
         // without bias, so the strided conv carries most of the work.
         upTo2(w, "up", "down", 1, 1, 16, false);
         w.output("up");
       }},
      {"transposed_conv", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(512)).skipSensitivity(1);
         // The converse of strided_conv: a small 1 × 2 strided conv, then a 4 × 8 upTo2.
         conv(w, "down", "input", 1, 2, 2, 16, 2, 2);
         upTo2(w, "up", "down", 4, 8, 16, true);
         w.output("up");
       }},
      {"dense_two_columns", 1, 4096,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(1024)).skipSensitivity(1);
         w.beginLayer("dense", static_cast<int>(LayerType::dense))
             .inputName("input")
             .tensor({1024, 1024, 2}, weights(1024u * 1024u * 2u, 0.02f))
             .tensor({}, {});
         w.output("dense");
       }},
      {"sigmoid_and_elu", 2, 8192,
       [](ModelFileWriter& w) {
         w.inputChannels(2).outputChannels(2).inputPacking(Packing::complex(4097)).skipSensitivity(1);
         simple(w, "s", LayerType::sigmoid, "input");
         simple(w, "e", LayerType::elu, "s");
         w.beginLayer("l", static_cast<int>(LayerType::leakyRelu)).inputName("e").float32(0.1f);
         w.output("l");
       }},
      {"division_of_16_inputs", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(513)).skipSensitivity(1);
         std::vector<std::string> branches;
         for (int i = 0; i < 16; ++i) {
           branches.push_back("b" + std::to_string(i));
           simple(w, branches.back(), LayerType::sigmoid, "input");
         }
         w.beginLayer("quotient", static_cast<int>(LayerType::arithmetic)).inputNames(branches).int8(1);
         w.output("quotient");
       }},
      {"attention_one_column_few_taps", 1, 16384,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(8192)).skipSensitivity(1);
         // By AttentionBench's count, 8192 × 1 × (16 + 1) = 139,264 multiply-adds a push.
         w.beginLayer("attend", static_cast<int>(LayerType::selfAttention))
             .inputName("input")
             .tensor({1, 1}, {0.5f})
             .tensor({8192, 1}, weights(8192, 0.01f))
             .int8(2)
             .tensor({16, 1}, weights(16, 0.05f));
         w.output("attend");
       }},
      {"attention_16_columns", 1, 1024,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(512)).skipSensitivity(1);
         conv(w, "in", "input", 1, 1, 2, 16);
         // By AttentionBench's count, 512 × 16 × (8 + 16) = 196,608 multiply-adds a push, between
         // 1 × 1 convs to and from 16 columns.
         w.beginLayer("attend", static_cast<int>(LayerType::selfAttention))
             .inputName("in")
             .tensor({16, 16}, weights(256, 0.1f))
             .tensor({512, 16}, weights(8192, 0.01f))
             .int8(0)
             .tensor({8, 16}, weights(128, 0.05f));
         conv(w, "out", "attend", 1, 1, 16, 2);
         w.output("out");
       }},
      {"prenorm_and_arprenorm", 1, 4096,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(2048)).skipSensitivity(1);
         w.beginLayer("pre", static_cast<int>(LayerType::preNorm))
             .inputName("input")
             .tensor({8}, weights(8, 0.1f));
         w.beginLayer("ar", static_cast<int>(LayerType::arPreNorm))
             .inputName("pre")
             .float32(0.2f)
             .float32(0.9f)
             .float32(0.01f);
         w.beginLayer("hard", static_cast<int>(LayerType::hardSigmoid)).inputName("ar");
         w.output("hard");
       }},
      {"split_packing_of_32_channels", 1, 1024,
       [](ModelFileWriter& w) {
         // The split packing's 256 + 257 rows add up to the 513 rows of the magnitude output
         // packing.
         w.inputChannels(32).inputPacking(Packing::split(256, 257)).outputPacking(Packing::magnitude(513));
         w.skipSensitivity(1);
         w.output("input");
       }},
      {"unpacking_128_spectra", 1, 4096,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(8)).skipSensitivity(1);
         conv(w, "spread", "input", 1, 1, 2, 256);
         w.output("spread");
       }},
      {"stem_of_four_pass_throughs", 2, 64,
       [](ModelFileWriter& w) {
         // The fourth field: four copies of this pass-through are loaded into one stem separator.
         w.inputChannels(2).outputChannels(2).inputPacking(Packing::complex(33)).skipSensitivity(0);
         w.output("input");
       },
       4},
      {"ticks_down_a_long_chain", 1, 4,
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(1)).skipSensitivity(1);
         // Here 127 lands in strideT, so this conv gives one output frame per 127 input frames,
         // and the 300 relus after it run on those frames.
         conv(w, "slow", "input", 1, 1, 1, 1, 127);
         std::string last = "slow";
         for (int i = 0; i < 300; ++i) {
           const std::string name = "relu" + std::to_string(i);
           simple(w, name, LayerType::relu, last);
           last = name;
         }
         // The output comes once a frame from the direct branch; the slow one
         // joins it through a layer of its own rate.
         w.beginLayer("side", static_cast<int>(LayerType::relu)).inputName(last);
         w.output("input");
       }},
  };
  return all;
}

// Header fields are set before build runs. The file name includes the hop, so every hop tried
// writes its own file, and writing the same hop again overwrites it.
std::string writeShape(const TempFolder& folder, const Shape& shape, int hop) {
  ModelFileWriter w;
  w.sampleRate(kRate).fftSize(shape.fft).windowSize(shape.fft).hopSize(hop);
  shape.build(w);
  const std::string path = folder.file(std::string(shape.name) + std::to_string(hop) + ".model");
  w.write(path);
  return path;
}

orvan::AudioFormat hostFormat(int channels) {
  orvan::AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = kRate;
  return format;
}

// The plan's work per second at hop, or nothing when the model does not load.
std::optional<double> plannedWork(const TempFolder& folder, const Shape& shape, int hop) {
  orvan::OrvanProcessor processor;
  const std::vector<orvan::File> files(static_cast<std::size_t>(shape.models),
                                       orvan::File(writeShape(folder, shape, hop)));
  if (!processor.loadModelFiles(files)) return std::nullopt;
  const auto plan = processor.planFor(hostFormat(shape.hostChannels));
  if (!plan) return std::nullopt;
  return plan->workPerSecond();
}

// The smallest hop whose plan stays under the target (work falls as the hop
// grows); 0 when none does.
int hopAtTheTarget(const TempFolder& folder, const Shape& shape) {
  // Tries fft / 2 first and returns 0 if even the largest hop fails. Otherwise it binary searches
  // for the least fitting hop, which relies on work falling as the hop grows. With FFT 4, high is
  // 2; if 2 fits, middle is 1, and fits(1) decides between 1 and 2.
  const double target = kTarget * ProcessorPlan::kMaxWorkPerSecond;
  int low = 1, high = shape.fft / 2;
  const auto fits = [&](int hop) {
    const auto work = plannedWork(folder, shape, hop);
    return work && *work <= target;
  };
  if (!fits(high)) return 0;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (fits(middle))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

void BM_ModelAtTheBound(benchmark::State& state, const Shape& shape) {
  TempFolder folder;
  const int hop = hopAtTheTarget(folder, shape);
  if (hop == 0) return state.SkipWithError("no hop brings the shape under the bound");
  // A nonzero hop from the search is always one for which fits held, and fits held only when
  // plannedWork returned a value.
  const double work = *plannedWork(folder, shape, hop);
  // Rewrites the same file name the search used for this hop.
  const std::string path = writeShape(folder, shape, hop);
  // Each entry points into the one string path, which stays alive until the function returns.
  std::vector<const char*> paths(static_cast<std::size_t>(shape.models), path.c_str());
  void* processor = orvanCreateStemSeparator(shape.models, paths.data(), shape.hostChannels, kRate);
  if (processor == nullptr) return state.SkipWithError("the library refused the model at its hop");
  // Every output bus gets sensitivity 40 before any audio is added, so all timed blocks run with
  // the same setting.
  for (int bus = 0; bus < orvanGetNumOfOutputBusses(processor); ++bus)
    orvanSetParameterValue(processor, ORVAN_PARAM_BUS_SENSITIVITY + bus, 40.0f);

  const int channels = shape.hostChannels;
  std::vector<float> block(static_cast<std::size_t>(channels) * kBlock), out;
  // One interleaved block reused on every call; the sine runs over the interleaved index, so the
  // channels are not separate tones.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.013f * static_cast<float>(i));
  const auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      orvanAddAudioInterleaved(processor, block.data(), kBlock);
      const int pending = orvanGetNumOfPendingSamples(processor);
      // Sized to pending × channels before each read so the whole pending amount fits.
      out.resize(static_cast<std::size_t>(pending) * channels);
      orvanGetAudioInterleaved(processor, out.data(), pending);
    }
  };
  const int blocksPerSecond = static_cast<int>(kRate / kBlock);
  // 93 / 4 = 23 blocks, 11,776 samples, streamed before timing starts.
  run(blocksPerSecond / 4);  // past the first output
  // The least of the iterations: other load on the machine only ever adds.
  double perAudioSecond = 1e9;
  for (auto _ : state) {
    const double start = processCpuSeconds();
    run(blocksPerSecond);
    // CPU seconds over the audio span actually streamed: 0.2 s of CPU for the 0.992 s streamed
    // gives about 0.2016.
    perAudioSecond =
        std::min(perAudioSecond, (processCpuSeconds() - start) / (blocksPerSecond * kBlock / kRate));
  }
  orvanDeleteProcessor(processor);
  state.counters["hop"] = hop;
  state.counters["plan_pct"] = 100.0 * work / ProcessorPlan::kMaxWorkPerSecond;
  state.counters["cpu_per_audio_s"] = perAudioSecond;
  // Scales linearly to the whole bound: at plan_pct 88, a cpu_per_audio_s of 0.3 gives 0.3 / 0.88
  // ≈ 0.34.
  state.counters["cpu_at_bound_s"] = perAudioSecond * ProcessorPlan::kMaxWorkPerSecond / work;
}

// Four convs of `columns` columns on frames of 1025 rows, each holding back
// 127 frames: about a thousand frames to probe.
std::string writeOffsetChain(const TempFolder& folder, int columns) {
  ModelFileWriter w;
  w.sampleRate(kRate).inputPacking(Packing::complex(1025)).skipSensitivity(1);
  w.fftSize(2048).windowSize(2048).hopSize(512);
  // The final 127 is the offset, with both strides left at 1; all four convs carry it. The middle
  // two have 1 × 3 kernels, the outer two 1 × 1.
  conv(w, "c0", "input", 1, 1, 2, columns, 1, 1, 127);
  conv(w, "c1", "c0", 1, 3, columns, columns, 1, 1, 127);
  conv(w, "c2", "c1", 1, 3, columns, columns, 1, 1, 127);
  conv(w, "c3", "c2", 1, 1, columns, 2, 1, 1, 127);
  const std::string path = folder.file("chain" + std::to_string(columns) + ".model");
  w.output("c3").write(path);
  return path;
}

// Planned probe work is the frames ModelProbe would run times the plan's work per frame; it is 0
// when the model does not load.
double plannedProbe(const std::string& path) {
  orvan::NeuralModel<float> model;
  if (!model.loadModel(orvan::test::openForReading(path))) return 0.0;
  return static_cast<double>(orvan::ModelProbe::framesFor(model)) * model.plan().workPerFrame();
}

void BM_CreationAtTheProbeBound(benchmark::State& state) {
  TempFolder folder;
  // The probe bound in multiply-add equivalents: the probe seconds allowed times the work allowed
  // per second.
  const double budget = ProcessorPlan::kMaxProbeSeconds * ProcessorPlan::kMaxWorkPerSecond;
  int columns = 2;
  while (plannedProbe(writeOffsetChain(folder, columns + 2)) <= kTarget * budget) columns += 2;
  const std::string path = writeOffsetChain(folder, columns);
  double seconds = 1e9;
  // Each iteration creates and deletes a processor; create_s keeps the least CPU time of the
  // three. The time is taken before the null check, so a refused create is timed too.
  for (auto _ : state) {
    const double start = processCpuSeconds();
    void* processor = orvanCreateProcessor(path.c_str(), 1, kRate);
    seconds = std::min(seconds, processCpuSeconds() - start);
    if (processor == nullptr) return state.SkipWithError("the library refused the model");
    orvanDeleteProcessor(processor);
  }
  state.counters["columns"] = columns;
  state.counters["probe_pct"] = 100.0 * plannedProbe(path) / budget;
  state.counters["create_s"] = seconds;
}
BENCHMARK(BM_CreationAtTheProbeBound)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Registration runs during this file's static initialization. Each lambda captures a reference
// into the static vector from shapes(), and the bool itself is never read.
[[maybe_unused]] const bool registered = [] {
  for (const Shape& shape : shapes()) {
    benchmark::RegisterBenchmark((std::string("BM_ModelAtTheBound/") + shape.name).c_str(),
                                 [&shape](benchmark::State& state) { BM_ModelAtTheBound(state, shape); })
        ->Iterations(3)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
