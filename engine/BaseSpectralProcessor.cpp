/*
 * Runs the short-time Fourier framework. process queues input, cuts W-sample frames with peek and
 * drop, and hands each one to processBlock. processBlock windows and transforms the frame, calls
 * the derived spectral step, and synthesises one frame per returned spectrum. process then
 * overlap-adds the pending frames into whole hops. List nodes move by splice between outputFrames
 * and spareFrames and between the step's lists and spareSpectra, so a running stream keeps reusing
 * them. setBlocking validates the sizes before storing them, then builds the windows, then resets.
 */
#include "BaseSpectralProcessor.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "DspCore/WindowFunctions.h"
#include "DspCore/vo.h"
#include "platform/Fft.h"

namespace orvan {

namespace {

// Prefix of every exception message that setBlocking throws.
std::string sizesText(int fftSize, int windowSize, int hopSize) {
  return "BaseSpectralProcessor: FFT size " + std::to_string(fftSize) + ", window " +
         std::to_string(windowSize) + ", hop " + std::to_string(hopSize) + ": ";
}

}  // namespace

// Returns the message of the first rule that fails. For example, (512, 256, 200) fails the second
// rule because 256 < 400. The long long products keep 2H and 3H from overflowing int.
const char* BaseSpectralProcessor::blockingFault(int fftSize, int windowSize, int hopSize) {
  if (hopSize < 1) return "the hop must be at least 1";
  // Both schemes add spans that start 2H (or, for W >= 3H, 3H) before the frame's end.
  if (windowSize < 2LL * hopSize) return "the window must be at least two hops";
  if (fftSize < windowSize || !platform::isPowerOfTwo(fftSize))
    return "the FFT size must be a power of two no shorter than the window";
  return nullptr;
}

// Nothing is stored until the sizes pass. generateWindows runs before reset because reset's zero
// pre-fill reads numOfExtraFrames, which generateWindows sets.
void BaseSpectralProcessor::setBlocking(int newFftSize, int newWindowSize, int newHopSize) {
  if (const char* fault = blockingFault(newFftSize, newWindowSize, newHopSize))
    throw std::invalid_argument(sizesText(newFftSize, newWindowSize, newHopSize) + fault);
  fftSize = newFftSize;
  windowSize = newWindowSize;
  hopSize = newHopSize;
  generateWindows();
  reset();
}

void BaseSpectralProcessor::generateWindows() {
  // Without an output format the windows, e and v keep their previous values.
  if (!outputFormat.isSet()) return;
  const int inChannels = inputFormat.getNumChannels();
  const int outChannels = outputFormat.getNumChannels();
  const int w = windowSize;
  // For example, W = 1024 with H = 512 is below 1536 and takes the sqrt-Hann scheme, while W =
  // 2048 with H = 512 takes the Hann scheme.
  if (w < 3LL * hopSize) {
    analysisWindow = WindowFunctions::generateSqrtHannWindow(inChannels, w);
    const Signal32 root = WindowFunctions::generateSqrtHannWindow(outChannels, w);
    // The 1/N that the unscaled transforms leave over, rounded once in float.
    const float scale = 1.0f / static_cast<float>(fftSize);
    Signal32 synthesis(outChannels, w);
    for (int c = 0; c < outChannels; ++c) {
      vo::constantMultiply(root.getChannel(c), scale, synthesis.getWritableChannel(c), w);
    }
    synthesisWindow = synthesis;
    numOfExtraFrames = 0;
  } else {
    const Signal32 analysis = WindowFunctions::generateHannWindow(1, w);
    const int twoHops = 2 * hopSize;
    const Signal32 centred = WindowFunctions::generateHannWindow(1, twoHops);
    Signal32 synthesis(1, w);
    vo::setToZero(synthesis.getWritableChannel(0), w);
    // The Hann(2H) window starts (W - 2H)/2 samples in. With W = 2048 and H = 512 it fills samples
    // 512..1535; an odd difference rounds the offset down.
    vo::copy(centred.getChannel(0), synthesis.getWritableChannel(0) + (w - twoHops) / 2, twoHops);
    // Dividing by W x analysis undoes the analysis window and the transforms' gain
    // of N up to N / W; the Hann window is never 0 at half-sample positions.
    Signal32 divisor(1, w);
    vo::constantMultiply(analysis.getChannel(0), static_cast<float>(w), divisor.getWritableChannel(0), w);
    float* s = synthesis.getWritableChannel(0);
    // Divides in place, with s as both the numerator and the destination.
    checkStatus(platform::divide(s, divisor.getChannel(0), s, w));
    // The single-channel windows are replicated to the input and output channel counts.
    analysisWindow = inChannels < 2 ? analysis : analysis.createMultichannelSignal(inChannels);
    synthesisWindow = synthesis.createMultichannelSignal(outChannels);
    numOfExtraFrames = 1;
  }
  numOfOverlappingFrames = 2;
}

// With H = 512, e = 0 and v = 2, a block of 1024 gives 512 × 1 = 512, while a block of 1000 gives
// 1024. In the Hann scheme (e = 1) the same blocks give 1024 and 1536.
int BaseSpectralProcessor::getLatency(int blockSize) const {
  // Also guards the modulo below against a zero hop.
  if (windowSize <= 0 || hopSize < 1) return 0;
  const int hops = numOfExtraFrames + numOfOverlappingFrames - (blockSize % hopSize == 0 ? 1 : 0);
  return hopSize * hops;
}

// Requires at least one pending frame. The node is kept for reuse, and assigning an empty signal
// drops its hold on the frame's samples.
void BaseSpectralProcessor::retireOldestFrame() {
  spareFrames.splice(spareFrames.end(), outputFrames, outputFrames.begin());
  spareFrames.back() = Signal32();
}

void BaseSpectralProcessor::appendSpectrum(std::list<ComplexSignal32>& list,
                                           const ComplexSignal32& spectrum) {
  if (spareSpectra.empty()) {
    list.push_back(spectrum);
  } else {
    list.splice(list.end(), spareSpectra, spareSpectra.begin());
    list.back() = spectrum;
  }
}

// Pending frames are retired into spareFrames rather than destroyed, so their nodes survive the
// reset.
void BaseSpectralProcessor::reset() {
  while (!outputFrames.empty()) retireOldestFrame();
  inputQueue.clear();
  if (!inputFormat.isSet()) return;
  // For example, W = 1024, H = 512 and e = 0 give 512 zeros, and W = 2048, H = 512 and e = 1 give
  // 1024. The product is computed in long long.
  const long long prefill = windowSize - static_cast<long long>(hopSize) * (numOfExtraFrames + 1);
  if (prefill > 0) inputQueue.append(Signal32(inputFormat.getNumChannels(), static_cast<int>(prefill), 0.0f));
}

Signal32 BaseSpectralProcessor::process(const Signal32& input) {
  if (windowSize <= 0) return input;
  // Empty or storage-less input is not queued, but frames already complete in the queue still run.
  if (input.hasStorage() && input.getNumSamples() > 0) inputQueue.append(input);

  // peek copies W samples without consuming them and drop consumes one hop, so consecutive frames
  // share W - H samples. After a 512-zero pre-fill with W = 1024, the first 512 input samples
  // complete the first frame.
  while (inputQueue.totalSamples >= windowSize) {
    // The frame buffer is reallocated only when the channel count or the window size changes.
    if (frameBuffer.getNumChannels() != inputQueue.numChannels || frameBuffer.getNumSamples() != windowSize)
      frameBuffer = Signal32(inputQueue.numChannels, windowSize);
    inputQueue.peek(windowSize, frameBuffer);
    inputQueue.drop(hopSize);
    // Zero or several frames may come back; all of them are queued as consecutive frames.
    outputFrames.splice(outputFrames.end(), processBlock(frameBuffer));
  }

  const int outChannels = outputFormat.getNumChannels();
  const int overlap = numOfOverlappingFrames;
  // With v = 2, three pending frames give two hops. Each hop retires one frame, so v - 1 frames
  // stay pending for the next call.
  const int hops = std::max(0, static_cast<int>(outputFrames.size()) - overlap + 1);
  Signal32 result(outChannels, hops * hopSize);
  for (int k = 0; k < hops; ++k) {
    // Hop k: frame j (j = 0 the oldest) gives the H samples that start at
    // W - H (j + e + 1); the segments are summed in frame order.
    for (int c = 0; c < outChannels; ++c) {
      float* dst = result.getWritableChannel(c) + k * hopSize;
      auto source = outputFrames.begin();
      for (int j = 0; j < overlap; ++j, ++source) {
        // With W = 1024, H = 512 and e = 0, the oldest frame (j = 0) gives samples 512..1023 and
        // the next frame gives 0..511. With W = 2048 and e = 1 the offsets are 1024 and 512.
        const float* segment = source->getChannel(c) + windowSize - hopSize * (j + numOfExtraFrames + 1);
        if (j == 0) {
          vo::copy(segment, dst, hopSize);
        } else {
          vo::add(dst, segment, dst, hopSize);
        }
      }
    }
    // Retiring after each hop makes the next hop start one frame later.
    retireOldestFrame();
  }
  return result;
}

std::list<Signal32> BaseSpectralProcessor::processBlock(const Signal32& frame) {
  const int channels = frame.getNumChannels();
  const int w = windowSize, n = fftSize;
  if (analysisWindow.getNumSamples() != w || synthesisWindow.getNumSamples() != w ||
      synthesisWindow.getNumChannels() != outputFormat.getNumChannels()) {
    throw std::logic_error(
        "BaseSpectralProcessor: the windows do not fit the blocking and formats; call setBlocking after "
        "setFormat");
  }
  // A frame with fewer channels than the analysis window uses only its first channels.
  if (channels > analysisWindow.getNumChannels()) {
    throw std::invalid_argument("BaseSpectralProcessor: a block of " + std::to_string(channels) +
                                " channels meets an analysis window of " +
                                std::to_string(analysisWindow.getNumChannels()));
  }

  // The windowed frame sits at the end of the transform buffer, zeros first.
  // The buffer is kept between frames; every sample the transform reads is
  // written here.
  if (analysisBuffer.getNumChannels() != channels || analysisBuffer.getNumSamples() != n) {
    analysisBuffer = Signal32(channels, n);
  }
  for (int c = 0; c < channels; ++c) {
    float* dst = analysisBuffer.getWritableChannel(c);
    // For example, N = 2048 and W = 1536 leave 512 leading zeros.
    vo::setToZero(dst, n - w);
    vo::multiply(frame.getChannel(c), analysisWindow.getChannel(c), dst + n - w, w);
  }
  // The spectrum is new each frame: the spectral step may keep it.
  const ComplexSignal32 spectrum = fourierTransform.forwardReal(analysisBuffer);
  // Calls the derived class's spectral step, the other overload of process.
  std::list<ComplexSignal32> spectra = process(spectrum);

  std::list<Signal32> synthesised;
  const int outChannels = synthesisWindow.getNumChannels();
  for (const ComplexSignal32& s : spectra) {
    // For example, N = 2048 requires 1025 bins per channel.
    if (s.getNumChannels() != outChannels || s.getNumSamples() != n / 2 + 1) {
      throw std::invalid_argument(
          "BaseSpectralProcessor: the spectral step returned " + std::to_string(s.getNumChannels()) + " x " +
          std::to_string(s.getNumSamples()) + " bins where " + std::to_string(outChannels) + " x " +
          std::to_string(n / 2 + 1) + " belong");
    }
    if (synthesisBuffer.getNumChannels() != outChannels || synthesisBuffer.getNumSamples() != n) {
      synthesisBuffer = Signal32(outChannels, n);
    }
    fourierTransform.inverseReal(s, synthesisBuffer);
    Signal32 y(outChannels, w);
    for (int c = 0; c < outChannels; ++c) {
      // Only the last W samples of the inverse are read, matching where the analysis placed the
      // frame.
      vo::multiply(synthesisBuffer.getChannel(c) + n - w, synthesisWindow.getChannel(c),
                   y.getWritableChannel(c), w);
    }
    if (spareFrames.empty()) {
      synthesised.push_back(std::move(y));
    } else {
      synthesised.splice(synthesised.end(), spareFrames, spareFrames.begin());
      synthesised.back() = std::move(y);
    }
  }
  // The spectra are emptied before their nodes join spareSpectra, so that pool holds only empty
  // spectra, as appendSpectrum expects.
  for (ComplexSignal32& s : spectra) s = ComplexSignal32();
  spareSpectra.splice(spareSpectra.end(), spectra);
  return synthesised;
}

}  // namespace orvan
