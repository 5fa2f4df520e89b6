/*
 * Tests BaseSpectralProcessor through TestProcessor, whose spectral step hands each spectrum back
 * unchanged unless a listed frame is to be dropped or doubled. Each test runs once for every
 * variant that test::everyVariant yields. makeFormat, noise and stream build the inputs and
 * collect the outputs. The tests cover pass-through before setBlocking, window values and schemes,
 * pre-fill, output counts, latency, reconstruction of the input, reset, channel-count changes,
 * refused sizes and shapes, and the independence of frames that share transform buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BaseSpectralProcessor.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

AudioFormat makeFormat(int channels, double rate = 48000.0) {
  AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = rate;
  return format;
}

// Spectral steps used by the tests. By default each frame's spectrum comes
// back unchanged (its channel c, or the last one, on every output channel);
// listed frames can be dropped or doubled.
class TestProcessor : public BaseSpectralProcessor {
 public:
  using BaseAudioProcessor::process;
  using BaseSpectralProcessor::analysisWindow;
  using BaseSpectralProcessor::fftSize;
  using BaseSpectralProcessor::hopSize;
  using BaseSpectralProcessor::inputQueue;
  using BaseSpectralProcessor::numOfExtraFrames;
  using BaseSpectralProcessor::outputFrames;
  using BaseSpectralProcessor::synthesisWindow;
  using BaseSpectralProcessor::windowSize;

  // Only formats are set here, so until setBlocking the processor passes audio through untouched.
  TestProcessor(int inChannels = 1, int outChannels = 1) {
    setFormat(makeFormat(inChannels), makeFormat(outChannels));
  }

  Signal32 process(const Signal32& input) override { return BaseSpectralProcessor::process(input); }

  // framesSeen counts every spectrum, dropped ones included, so frame 3 is the fourth spectrum the
  // framework hands over. An empty list drops the frame and two copies double it.
  std::list<ComplexSignal32> process(const ComplexSignal32& spectrum) override {
    const int frame = framesSeen++;
    if (dropped.count(frame)) return {};
    const ComplexSignal32 out = adapt(spectrum);
    if (doubled.count(frame)) return {out, out};
    return {out};
  }

  // Frame indices, counted from 0, that the step drops or doubles.
  std::set<int> dropped, doubled;
  int framesSeen = 0;
  // A value of -1 keeps the input's bin count; any other count lets a test feed back a spectrum of
  // the wrong size.
  int returnedBins = -1;  // when set, spectra of this many bins come back

 private:
  // Output channel c copies input channel min(c, last): with 2 input and 3 output channels,
  // channels 0, 1, 1. Only min(bins, input bins) values are copied, so any bins beyond those stay
  // zero.
  ComplexSignal32 adapt(const ComplexSignal32& spectrum) const {
    const int outChannels = outputFormat.getNumChannels();
    const int bins = returnedBins >= 0 ? returnedBins : spectrum.getNumSamples();
    ComplexSignal32 out(outChannels, bins, {0.0f, 0.0f});
    for (int c = 0; c < outChannels; ++c) {
      const int from = std::min(c, spectrum.getNumChannels() - 1);
      vo::copy(spectrum.getChannel(from), out.getWritableChannel(c),
               std::min(bins, spectrum.getNumSamples()));
    }
    return out;
  }
};

std::vector<float> values(const Signal32& s, int c = 0) {
  return std::vector<float>(s.getChannel(c), s.getChannel(c) + s.getNumSamples());
}

// A deterministic, not too regular test signal; channel c is scaled apart.
Signal32 noise(int channels, int samples, std::mt19937& rng) {
  // Channel c lies in [-(c+1), c+1], so channel 1 has twice the amplitude of channel 0; the
  // identity test scales its tolerance to match.
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Signal32 s(channels, samples);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < samples; ++i) s.getWritableChannel(c)[i] = (c + 1) * u(rng);
  return s;
}

// Cuts `input` into blocks by `sizes` (repeated), runs them through the
// processor and returns everything that came out, channel by channel.
std::vector<std::vector<float>> stream(TestProcessor& p, const Signal32& input,
                                       const std::vector<int>& sizes) {
  std::vector<std::vector<float>> out(p.getOutputFormat().getNumChannels());
  int position = 0;
  // Sizes repeat as b % sizes.size(), and the last block is cut to what remains, so any list
  // covers the whole input.
  for (std::size_t b = 0; position < input.getNumSamples(); ++b) {
    const int n = std::min(sizes[b % sizes.size()], input.getNumSamples() - position);
    Signal32 block(input.getNumChannels(), n);
    for (int c = 0; c < input.getNumChannels(); ++c)
      vo::copy(input.getChannel(c) + position, block.getWritableChannel(c), n);
    position += n;
    const Signal32 result = p.process(block);
    for (std::size_t c = 0; c < out.size(); ++c) {
      const std::vector<float> v = values(result, static_cast<int>(c));
      out[c].insert(out[c].end(), v.begin(), v.end());
    }
  }
  return out;
}

class BaseSpectralProcessorTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, BaseSpectralProcessorTest, test::everyVariant(), test::variantTestName);

// With no blocking set, the block comes back as it went in, the latency is 0 and the spectral step
// is never called.
TEST_P(BaseSpectralProcessorTest, PassesAudioThroughBeforeSetBlocking) {
  TestProcessor p;
  const Signal32 block(1, 37, 0.5f);
  const Signal32 out = p.process(block);
  EXPECT_EQ(out.getData(), block.getData());
  EXPECT_EQ(p.getLatency(512), 0);
  EXPECT_EQ(p.framesSeen, 0);
}

TEST_P(BaseSpectralProcessorTest, WindowSchemesAndTheirValues) {
  struct Case {
    int fft, window, hop;
    int extraFrames;
    std::vector<float> analysis, synthesis;
  };
  // The synthesis values here equal analysis / N: 0.3826834 / 4 = 0.0956709 and 0.3826834 / 8 =
  // 0.0478354. The third case, W = 8 ≥ 3·2, falls in the Hann scheme with one extra frame.
  const Case cases[] = {
      {4,
       4,
       2,
       0,
       {0.3826834f, 0.9238795f, 0.9238795f, 0.3826834f},
       {0.0956709f, 0.2309699f, 0.2309699f, 0.0956709f}},
      {8,
       4,
       2,
       0,
       {0.3826834f, 0.9238795f, 0.9238795f, 0.3826834f},
       {0.0478354f, 0.1154849f, 0.1154849f, 0.0478354f}},
      {8,
       8,
       2,
       1,
       {0.0380602f, 0.3086583f, 0.6913417f, 0.9619398f, 0.9619398f, 0.6913417f, 0.3086583f, 0.0380602f},
       {0.0f, 0.0f, 0.0264787f, 0.1109157f, 0.1109157f, 0.0264787f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.fft) + " W=" + std::to_string(c.window));
    TestProcessor p;
    p.setBlocking(c.fft, c.window, c.hop);
    EXPECT_EQ(p.numOfExtraFrames, c.extraFrames);
    for (int i = 0; i < c.window; ++i) {
      EXPECT_NEAR(p.analysisWindow.getChannel(0)[i], c.analysis[i], 1e-7f) << i;
      EXPECT_NEAR(p.synthesisWindow.getChannel(0)[i], c.synthesis[i], 1e-7f) << i;
    }
    EXPECT_EQ(p.getAnalysisWindow().getData(), p.analysisWindow.getData());
  }
  // The boundary between the schemes is W = 3H.
  TestProcessor p;
  // 48 = 3·16 gives the Hann scheme with one extra frame; 47 stays in the square-root Hann scheme.
  p.setBlocking(64, 48, 16);
  EXPECT_EQ(p.numOfExtraFrames, 1);
  p.setBlocking(64, 47, 16);
  EXPECT_EQ(p.numOfExtraFrames, 0);
}

TEST_P(BaseSpectralProcessorTest, WindowsFollowTheChannelCounts) {
  // With hop 4 the boundary is 12, so 8 gives square-root Hann and 16 gives Hann. The analysis
  // window takes one copy per input channel and the synthesis window one per output channel.
  for (int window : {8, 16}) {  // square-root Hann, then Hann
    SCOPED_TRACE(window);
    TestProcessor p(3, 2);
    p.setBlocking(16, window, 4);
    EXPECT_EQ(p.analysisWindow.getNumChannels(), 3);
    EXPECT_EQ(p.synthesisWindow.getNumChannels(), 2);
    EXPECT_EQ(values(p.analysisWindow, 2), values(p.analysisWindow, 0));
    EXPECT_EQ(values(p.synthesisWindow, 1), values(p.synthesisWindow, 0));
  }
}

TEST_P(BaseSpectralProcessorTest, PreFillAndUnsetFormats) {
  struct Case {
    int fft, window, hop, prefill;
  };
  // Each pre-fill equals W − (1 + e)·H, where e is the number of extra frames: 8 − 4 = 4, 10 − 4 =
  // 6, 16 − 2·4 = 8 and 20 − 2·5 = 10.
  for (const Case& c : {Case{8, 8, 4, 4}, Case{16, 10, 4, 6}, Case{16, 16, 4, 8}, Case{32, 20, 5, 10}}) {
    SCOPED_TRACE("W=" + std::to_string(c.window) + " H=" + std::to_string(c.hop));
    TestProcessor p(2, 2);
    p.setBlocking(c.fft, c.window, c.hop);
    EXPECT_EQ(p.inputQueue.totalSamples, c.prefill);
    EXPECT_EQ(p.inputQueue.numChannels, 2);
  }

  // An empty output format leaves the windows with no channels, and process then throws
  // logic_error.
  TestProcessor noOutput;
  noOutput.setFormat(makeFormat(1), AudioFormat());
  noOutput.setBlocking(16, 16, 4);
  EXPECT_EQ(noOutput.analysisWindow.getNumChannels(), 0);
  EXPECT_EQ(noOutput.fftSize, 16);  // the sizes are stored all the same
  EXPECT_EQ(noOutput.windowSize, 16);
  EXPECT_EQ(noOutput.hopSize, 4);
  EXPECT_THROW(noOutput.process(Signal32(1, 64, 0.0f)), std::logic_error);

  // An input format with rate 0.0 skips the pre-fill, and the queue keeps channel count -1.
  TestProcessor noInput;
  noInput.setFormat(makeFormat(1, 0.0), makeFormat(1));
  noInput.setBlocking(16, 16, 4);
  EXPECT_EQ(noInput.inputQueue.totalSamples, 0);
  EXPECT_EQ(noInput.inputQueue.numChannels, -1);
}

// After n input samples the outputs add up to H x max(0, floor(n / H) - e - 1),
// every call returning whole hops, however the input is cut.
TEST_P(BaseSpectralProcessorTest, OutputCountOverManyBlockSizes) {
  struct Blocking {
    int fft, window, hop;
  };
  const Blocking blockings[] = {{16, 8, 4}, {16, 10, 4}, {16, 16, 4}, {64, 40, 8}, {32, 20, 5}};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> randomSize(0, 40);
  for (const Blocking& b : blockings) {
    // A block size of -1 means a random size from 0 to 40 on each call. Example: W=16, H=4 gives
    // e=1, so after 20 samples the output is 4·(5 − 1 − 1) = 12.
    for (int blockSize : {1, 3, b.hop - 1, b.hop, b.hop + 1, 2 * b.hop, 3 * b.hop + 5, 64, -1}) {
      SCOPED_TRACE("W=" + std::to_string(b.window) + " H=" + std::to_string(b.hop) + " block " +
                   std::to_string(blockSize));
      TestProcessor p(2, 1);
      p.setBlocking(b.fft, b.window, b.hop);
      long long in = 0, out = 0;
      for (int call = 0; call < 60; ++call) {
        const int n = blockSize >= 0 ? blockSize : randomSize(rng);
        const Signal32 result = p.process(Signal32(2, n, 0.25f));
        in += n;
        out += result.getNumSamples();
        ASSERT_EQ(result.getNumChannels(), 1);
        ASSERT_EQ(result.getNumSamples() % b.hop, 0);
        // Each call must also return a whole number of hops.
        ASSERT_EQ(out, b.hop * std::max(0LL, in / b.hop - p.numOfExtraFrames - 1)) << "after " << in;
      }
    }
  }
}

// A host that delays its output by getLatency(B) and takes B samples per call
// never runs short; for B a multiple of H one sample less would.
TEST_P(BaseSpectralProcessorTest, LatencyCoversTheShortfall) {
  TestProcessor sqrtHann, hann;
  sqrtHann.setBlocking(512, 512, 256);
  hann.setBlocking(1024, 1024, 256);
  // A block size that is not a multiple of the hop costs one more hop: 256 becomes 512 for
  // square-root Hann, and 512 becomes 768 for Hann.
  EXPECT_EQ(sqrtHann.getLatency(512), 256);
  EXPECT_EQ(sqrtHann.getLatency(500), 512);
  EXPECT_EQ(hann.getLatency(512), 512);
  EXPECT_EQ(hann.getLatency(500), 768);

  for (int window : {16, 40}) {
    for (int blockSize : {1, 5, 8, 13, 16, 24, 100}) {
      SCOPED_TRACE("W=" + std::to_string(window) + " block " + std::to_string(blockSize));
      TestProcessor p;
      p.setBlocking(64, window, 8);
      // pending is what the host holds beyond its delay. Each call adds what came out and takes
      // away the block it plays. Windows 16 and 40 fall on either side of 3H = 24.
      long long pending = p.getLatency(blockSize), lowest = pending;
      for (int call = 0; call < 50; ++call) {
        pending += p.process(Signal32(1, blockSize, 0.0f)).getNumSamples() - blockSize;
        lowest = std::min(lowest, pending);
      }
      EXPECT_GE(lowest, 0);
      // For multiples of the hop the latency is tight: the reserve touches 0 at least once.
      if (blockSize % 8 == 0) {
        EXPECT_EQ(lowest, 0);
      }
    }
  }
}

// An unchanged spectrum gives the input back sample for sample (times N / W in
// the Hann scheme) where the windows add up to a constant.
TEST_P(BaseSpectralProcessorTest, IdentityStepReturnsTheInput) {
  struct Case {
    int fft, window, hop;
    float gain;
  };
  // Each gain equals N / W in the Hann cases, e.g. 64 / 32 = 2; the square-root Hann cases give
  // the input back at gain 1.
  const Case cases[] = {{16, 16, 8, 1.0f}, {32, 16, 8, 1.0f}, {64, 16, 8, 1.0f},    {256, 256, 128, 1.0f},
                        {32, 32, 8, 1.0f}, {64, 32, 8, 2.0f}, {512, 512, 128, 1.0f}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.fft) + " W=" + std::to_string(c.window) +
                 " H=" + std::to_string(c.hop));
    TestProcessor p(2, 2);
    p.setBlocking(c.fft, c.window, c.hop);
    const Signal32 input = noise(2, 40 * c.hop + 3, rng);
    const auto out = stream(p, input, {7, c.hop, 1, 3 * c.hop + 2});
    ASSERT_GT(out[0].size(), 0u);
    for (int ch = 0; ch < 2; ++ch) {
      for (std::size_t i = 0; i < out[ch].size(); ++i) {
        // The returned stream lines up with input sample 0, because the delay lies in how many
        // samples come out and not in where they start.
        ASSERT_NEAR(out[ch][i], c.gain * input.getChannel(ch)[i], 2e-6f * (ch + 1))
            << "channel " << ch << " sample " << i;
      }
    }
  }
}

TEST_P(BaseSpectralProcessorTest, SchemesOutsideTheirAlignedSizesDoNotReturnTheInput) {
  struct Case {
    int fft, window, hop;
  };
  std::mt19937 rng(5);
  // Each case uses sizes that no case in IdentityStepReturnsTheInput uses; the largest sample
  // error must exceed 1e-2.
  for (const Case& c : {Case{32, 24, 8}, Case{64, 33, 8}, Case{64, 40, 8}, Case{32, 20, 8}}) {
    SCOPED_TRACE("W=" + std::to_string(c.window));
    TestProcessor p;
    p.setBlocking(c.fft, c.window, c.hop);
    const Signal32 input = noise(1, 40 * c.hop, rng);
    const auto out = stream(p, input, {c.hop});
    double error = 0.0;
    for (std::size_t i = 0; i < out[0].size(); ++i)
      error = std::max(error, double(std::abs(out[0][i] - input.getChannel(0)[i])));
    EXPECT_GT(error, 1e-2);
  }
}

TEST_P(BaseSpectralProcessorTest, StepsThatDropOrDoubleFramesShiftTheOutputByAHop) {
  for (int window : {16, 32}) {
    SCOPED_TRACE(window);
    const int hop = 8;
    TestProcessor plain, dropping, doubling;
    // Frame 3 is the fourth spectrum. After 12 hop-sized calls, dropping it leaves the total
    // output one hop short and doubling it adds one hop.
    dropping.dropped = {3};
    doubling.doubled = {3};
    for (TestProcessor* p : {&plain, &dropping, &doubling}) p->setBlocking(32, window, hop);
    long long plainOut = 0, droppingOut = 0, doublingOut = 0;
    for (int call = 0; call < 12; ++call) {
      plainOut += plain.process(Signal32(1, hop, 1.0f)).getNumSamples();
      droppingOut += dropping.process(Signal32(1, hop, 1.0f)).getNumSamples();
      doublingOut += doubling.process(Signal32(1, hop, 1.0f)).getNumSamples();
    }
    EXPECT_EQ(droppingOut, plainOut - hop);
    EXPECT_EQ(doublingOut, plainOut + hop);
  }
}

TEST_P(BaseSpectralProcessorTest, EmptyInputChangesNothing) {
  TestProcessor p(1, 2);
  p.setBlocking(16, 16, 4);
  // The 13 samples leave some input queued, so the empty calls below have state they could
  // disturb.
  p.process(Signal32(1, 13, 1.0f));
  const long long queued = p.inputQueue.totalSamples;
  const std::size_t frames = p.outputFrames.size();
  // Both a 1 × 0 signal and a default Signal32 return output channels but no samples, and the
  // queue and pending frames stay as they were.
  for (const Signal32& empty : {Signal32(1, 0), Signal32()}) {
    const Signal32 out = p.process(empty);
    EXPECT_EQ(out.getNumChannels(), 2);
    EXPECT_EQ(out.getNumSamples(), 0);
    EXPECT_EQ(p.inputQueue.totalSamples, queued);
    EXPECT_EQ(p.outputFrames.size(), frames);
  }
}

TEST_P(BaseSpectralProcessorTest, ResetRestartsTheStream) {
  std::mt19937 rng(8);
  const Signal32 input = noise(1, 300, rng);
  for (int window : {16, 32}) {
    TestProcessor p;
    p.setBlocking(32, window, 8);
    const auto first = stream(p, input, {13});
    // Reset clears the pending frames, and the same input then yields identical output.
    p.reset();
    EXPECT_EQ(p.outputFrames.size(), 0u);
    const auto second = stream(p, input, {13});
    EXPECT_EQ(first, second) << window;
  }
}

// A block with another channel count drops the queued input; frames already
// synthesised are still added into the output.
TEST_P(BaseSpectralProcessorTest, ChannelCountChangeEmptiesTheQueueOnly) {
  TestProcessor p(2, 1);
  p.setBlocking(16, 16, 4);
  // With W=16 and H=4, the pre-fill is 8, so 26 samples hold frames starting at 0, 4 and 8.
  p.process(Signal32(2, 18, 1.0f));  // 8 pre-fill + 18: three frames, one of them still pending
  ASSERT_EQ(p.outputFrames.size(), 1u);
  ASSERT_GT(p.inputQueue.totalSamples, 0);
  // The new mono block of 16 makes one frame from scratch and leaves 12 queued.
  const Signal32 out = p.process(Signal32(1, 16, 1.0f));
  EXPECT_EQ(p.inputQueue.numChannels, 1);
  EXPECT_EQ(p.inputQueue.totalSamples, 16 - 4);  // the new block made one frame
  EXPECT_EQ(out.getNumSamples(), 4);             // the pending frame and the new one make a hop
  EXPECT_EQ(p.outputFrames.size(), 1u);
}

TEST_P(BaseSpectralProcessorTest, SizesTheFrameworkCannotRunAreRefused) {
  struct Case {
    int fft, window, hop;
  };
  // The cases are a hop of 0 or below, a window of 7 or 0 with hop 4, a window above the FFT size,
  // and FFT sizes of 24 and 0.
  for (const Case& c : {Case{16, 16, 0}, Case{16, 16, -4}, Case{16, 7, 4}, Case{16, 0, 4}, Case{8, 16, 4},
                        Case{24, 16, 4}, Case{0, 0, 1}}) {
    SCOPED_TRACE("N=" + std::to_string(c.fft) + " W=" + std::to_string(c.window) +
                 " H=" + std::to_string(c.hop));
    TestProcessor p;
    p.setBlocking(32, 16, 8);
    // A refused call leaves fftSize, windowSize and hopSize at the earlier 32, 16 and 8.
    EXPECT_THROW(p.setBlocking(c.fft, c.window, c.hop), std::invalid_argument);
    EXPECT_EQ(p.fftSize, 32);  // the earlier blocking still stands
    EXPECT_EQ(p.windowSize, 16);
    EXPECT_EQ(p.hopSize, 8);
  }
}

TEST_P(BaseSpectralProcessorTest, ShapesOutsideTheContractAreRefused) {
  TestProcessor wideInput(1, 1);
  wideInput.setBlocking(16, 8, 4);
  // Two input channels against a mono format are refused.
  EXPECT_THROW(wideInput.process(Signal32(2, 32, 0.0f)), std::invalid_argument);

  TestProcessor wrongBins;
  wrongBins.setBlocking(16, 8, 4);
  // N = 16 gives 9 bins, so a 5-bin spectrum from the step is refused.
  wrongBins.returnedBins = 5;
  EXPECT_THROW(wrongBins.process(Signal32(1, 32, 0.0f)), std::invalid_argument);
}

// The framework keeps its transform buffers between frames; a frame must not
// see what an earlier frame of another size or channel count left in them.
TEST_P(BaseSpectralProcessorTest, FramesDoNotDependOnEarlierFrames) {
  struct Step {
    int fft, window, hop, channels;
  };
  const Step steps[] = {{32, 16, 8, 2}, {32, 16, 8, 1}, {64, 16, 8, 2}, {16, 16, 8, 2}, {64, 32, 8, 1}};
  std::mt19937 rng(23);
  TestProcessor reused(2, 2);
  for (const Step& s : steps) {
    SCOPED_TRACE("N=" + std::to_string(s.fft) + " W=" + std::to_string(s.window) +
                 " channels=" + std::to_string(s.channels));
    // reused moves through every step's sizes and channel counts, while fresh starts each one
    // clean. The single window-length frame goes straight to processBlock.
    reused.setBlocking(s.fft, s.window, s.hop);
    TestProcessor fresh(2, 2);
    fresh.setBlocking(s.fft, s.window, s.hop);
    const Signal32 frame = noise(s.channels, s.window, rng);
    const std::list<Signal32> expected = fresh.processBlock(frame);
    const std::list<Signal32> actual = reused.processBlock(frame);
    ASSERT_EQ(actual.size(), expected.size());
    for (int c = 0; c < 2; ++c) EXPECT_EQ(values(actual.front(), c), values(expected.front(), c));
  }
}

}  // namespace
}  // namespace orvan
