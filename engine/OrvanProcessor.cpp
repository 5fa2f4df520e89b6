#include "OrvanProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "DspCore/FileStream.h"
#include "DspCore/MathEx.h"
#include "platform/Fft.h"

namespace orvan {

namespace {

using Complex = std::complex<float>;

// Largest FFT the processor will scale a model's blocking to; beyond it a host
// rate is refused rather than asking for an unbounded allocation.
constexpr int kMaxScaledFftSize = 1 << 20;

// Frames that may wait for a model beyond its latency (a graph may deliver in
// bursts) before the oldest are dropped.
constexpr std::size_t kMaxFramesBeyondLatency = 64;

// a := a + b over a's channels and bins (b must be at least as large).
void addInPlace(ComplexSignal32& a, const ComplexSignal32& b) {
  for (int c = 0; c < a.getNumChannels(); ++c) {
    checkStatus(platform::add(a.getChannel(c), b.getChannel(c), a.getWritableChannel(c), a.getNumSamples()));
  }
}

// s := s * factor over every channel.
void scaleInPlace(ComplexSignal32& s, Complex factor) {
  for (int c = 0; c < s.getNumChannels(); ++c) {
    Complex* values = s.getWritableChannel(c);
    checkStatus(platform::constantMultiply(values, factor, values, s.getNumSamples()));
  }
}

// s * factor in a new frame.
ComplexSignal32 scaled(const ComplexSignal32& s, Complex factor) {
  ComplexSignal32 result(s.getNumChannels(), s.getNumSamples());
  for (int c = 0; c < s.getNumChannels(); ++c) {
    checkStatus(
        platform::constantMultiply(s.getChannel(c), factor, result.getWritableChannel(c), s.getNumSamples()));
  }
  return result;
}

bool hasSamples(const ComplexSignal32& s) { return s.hasStorage() && s.getNumSamples() > 0; }

bool sameShape(const ComplexSignal32& a, const ComplexSignal32& b) {
  return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
}

// The same bits: a shaped frame is reused only for exactly its sensitivity.
bool sameValue(float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace

OrvanProcessor::OrvanProcessor() {
  for (auto& s : sensitivities) s.store(0.0f);
  for (auto& g : gains) g.store(1.0f);
}

OrvanProcessor::~OrvanProcessor() = default;

// Sizes the STFT framework accepts, up to the largest FFT the processor scales to.
bool OrvanProcessor::blockingFits(int n, int w, int h) {
  return n <= kMaxScaledFftSize && !blockingFault(n, w, h);
}

bool OrvanProcessor::canStream(const NeuralModel<float>& neuralModel) {
  const ModelHeader& model = neuralModel.header();
  return blockingFits(model.fftSize, model.windowSize, model.hopSize) && model.numOfInputChannels >= 1 &&
         model.numOfOutputChannels >= 1 && std::isfinite(model.sampleRate) && model.sampleRate > 0.0;
}

double OrvanProcessor::blockingScale(const AudioFormat& host) const {
  if (!host.isSet() || !modelInputFormat.isSet() || neuralModels.empty()) return 1.0;
  // Every ratio above 1 up to 2 doubles the sizes; 1/2 up to 1 keeps them.
  double exponent = std::ceil(std::log(host.sampleRate / modelInputFormat.sampleRate) / std::log(2.0));
  // An infinite rate gives an infinite exponent; bound it so it stays an int.
  if (!(exponent < 64.0)) exponent = 64.0;
  if (exponent < -64.0) exponent = -64.0;
  return std::pow(2.0, static_cast<int>(exponent));
}

ProcessorPlan::Host OrvanProcessor::scaledHost(const AudioFormat& host) const {
  ProcessorPlan::Host scaled;
  if (neuralModels.empty() || !host.isSet()) return scaled;
  const double scale = blockingScale(host);
  const ModelHeader& model = neuralModels.front().header();
  scaled.channels = host.getNumChannels();
  scaled.sampleRate = host.sampleRate;
  const double n = std::nearbyint(scale * model.fftSize), w = std::nearbyint(scale * model.windowSize),
               h = std::nearbyint(scale * model.hopSize);
  if (!(n <= kMaxScaledFftSize) ||
      !blockingFits(static_cast<int>(n), static_cast<int>(w), static_cast<int>(h)))
    return scaled;
  scaled.fftSize = static_cast<int>(n);
  scaled.windowSize = static_cast<int>(w);
  scaled.hopSize = static_cast<int>(h);
  return scaled;
}

// A format is taken when the scaled blocking can be framed, the latency a
// host sees stays within bounds (and an int for every block size: at most
// three hops of framing plus the models' latency in hops), and the plan at
// that format keeps the bounds on work and memory.
bool OrvanProcessor::fitsHost(const AudioFormat& host, ProcessorPlan& plan) const {
  if (neuralModels.empty()) return true;
  const ProcessorPlan::Host scaled = scaledHost(host);
  if (scaled.hopSize < 1) return false;
  const std::int64_t latency = std::int64_t{scaled.hopSize} * (3 + std::int64_t{largestModelLatency()});
  if (latency > std::numeric_limits<int>::max()) return false;
  if (std::int64_t{scaled.hopSize} * largestModelLatency() >
      ProcessorPlan::kMaxLatencySeconds * host.sampleRate)
    return false;
  plan = ProcessorPlan(neuralModels, scaled);
  return plan.fits();
}

std::optional<ProcessorPlan> OrvanProcessor::planFor(const AudioFormat& host) const {
  const ProcessorPlan::Host scaled = scaledHost(host);
  if (scaled.hopSize < 1) return std::nullopt;
  return ProcessorPlan(neuralModels, scaled);
}

bool OrvanProcessor::fitsOnItsOwn(const NeuralModel<float>& model) {
  const ModelHeader& header = model.header();
  // The mix pairs every input frame with one frame of each bus: an output
  // that comes more or less often than once a frame can never be mixed.
  if (model.plan().output().flow.rate != SliceRate{1, 1}) return false;
  // A host's latency in seconds is at least the model's at its own rate.
  if (static_cast<double>(header.latencyInFrames) * header.hopSize >
      ProcessorPlan::kMaxLatencySeconds * header.sampleRate)
    return false;
  return ProcessorPlan::leastWorkPerSecond(model) <= ProcessorPlan::kMaxWorkPerSecond;
}

void OrvanProcessor::adoptPlan(const ProcessorPlan& plan) {
  hostPlan = plan;
  cacheRoom.resize(static_cast<std::size_t>(plan.bytes()));
}

bool OrvanProcessor::loadModelFiles(const std::vector<File>& files) {
  numOfModels = static_cast<int>(files.size());
  neuralModels.resize(files.size());
  modelInputFormat = AudioFormat();
  modelOutputFormat = AudioFormat();
  outputBusNames.clear();

  int referenceWindow = 0, referenceHop = 0;
  int numOfModelBusses = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    {
      auto stream = std::make_shared<FileStream>();
      if (!stream->open(files[i], FileStream::Read, FileStream::OpenExisting)) return false;
      if (!neuralModels[i].loadModel(stream)) return false;
    }
    if (!canStream(neuralModels[i])) return false;
    const ModelHeader& model = neuralModels[i].header();
    if (referenceWindow == 0) {
      referenceWindow = model.windowSize;
      referenceHop = model.hopSize;
    } else if (model.windowSize != referenceWindow || model.hopSize != referenceHop) {
      return false;
    }

    AudioFormat in, out;
    in.createDefaultChannelMapping(model.numOfInputChannels);
    in.sampleRate = model.sampleRate;
    out.createDefaultChannelMapping(model.numOfOutputChannels);
    out.sampleRate = model.sampleRate;
    if (modelInputFormat.isSet()) {
      if (in != modelInputFormat) return false;
    } else {
      modelInputFormat = in;
    }
    if (modelOutputFormat.isSet()) {
      if (out != modelOutputFormat) return false;
    } else {
      modelOutputFormat = out;
    }

    // A model declares its buses and ends with its residual's name; only the
    // last model's residual name is kept.
    const int busses = std::max(0, model.numOfOutputBusses);
    if (static_cast<int>(model.outputBusNames.size()) < busses + 1) return false;
    // Known from its plan before a frame runs: what it costs at any host rate,
    // and whether it can be probed within bounds.
    if (!fitsOnItsOwn(neuralModels[i])) return false;
    // Whatever the frame step would throw in the audio path, it throws here.
    const std::int64_t lastOutputFrame =
        std::int64_t{model.latencyInFrames} + 1 + std::int64_t{kMaxFramesBeyondLatency};
    if (!ModelProbe::run(neuralModels[i], busses * model.numOfOutputChannels, lastOutputFrame,
                         ProcessorPlan::kMaxProbeSeconds * ProcessorPlan::kMaxWorkPerSecond))
      return false;
    auto name = model.outputBusNames.begin();
    for (int b = 0; b < busses; ++b) outputBusNames.push_back(*name++);
    numOfModelBusses += busses;
  }
  if (!neuralModels.empty()) outputBusNames.push_back(neuralModels.back().header().outputBusNames.back());

  // Every bus needs a gain and a sensitivity slot (the residual takes one), and
  // a mix without a model bus would have nothing to subtract the residual from.
  if (numOfModelBusses < 1 || numOfModelBusses > maxNumOfBusses - 1) return false;

  emptyQueues();
  sizeBusState();
  if (inputFormat.isSet()) {
    ProcessorPlan plan;
    if (!fitsHost(inputFormat, plan)) return false;
    if (outputFormat != inputFormat) outputFormat = inputFormat;
    adoptPlan(plan);
    updateBlockSize();
  }
  if (numOfModels > 1) {
    // A worker that cannot start (no memory for its stack, no thread left to
    // the process) fails the load, not the host: the pool has joined the
    // workers it did start, and the processor is left without one.
    threadPool.reset();
    try {
      threadPool = std::make_unique<ThreadPool>(numOfModels);
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
}

bool OrvanProcessor::setFormat(const AudioFormat& in, const AudioFormat& out) {
  if (!modelInputFormat.isSet() || !modelOutputFormat.isSet()) return false;
  // The mix multiplies (mask mode) or subtracts (direct mode) the input frame
  // channel by channel over the output's channels.
  if (in.getNumChannels() != out.getNumChannels()) return false;
  // A host rate so far from the model's that its scaled blocking cannot be
  // framed, or at which the processor would cost or keep more than its
  // bounds, is refused here, not in the audio path.
  ProcessorPlan plan;
  if (!fitsHost(in, plan)) return false;
  BaseAudioProcessor::setFormat(in, out);
  adoptPlan(plan);
  updateBlockSize();
  return true;
}

void OrvanProcessor::updateBlockSize() {
  if (neuralModels.empty()) return;  // nothing to scale: the blocking stays as it is
  const double scale = blockingScale(inputFormat);
  const ModelHeader& model = neuralModels.front().header();
  // Halfway values go to the even neighbour (127.5 -> 128, 126.5 -> 126).
  auto scaled = [scale](int size) { return static_cast<int>(std::nearbyint(scale * size)); };
  setBlocking(scaled(model.fftSize), scaled(model.windowSize), scaled(model.hopSize));
}

int OrvanProcessor::largestModelLatency() const {
  int frames = 0;
  for (const NeuralModel<float>& model : neuralModels)
    frames = std::max(frames, model.header().latencyInFrames);
  return frames;
}

int OrvanProcessor::getLatency(int blockSize) const {
  return BaseSpectralProcessor::getLatency(blockSize) + hopSize * largestModelLatency();
}

void OrvanProcessor::reset() {
  BaseSpectralProcessor::reset();
  emptyQueues();
  sizeBusState();
  // What the last frame left behind goes back to the caches too (the shaped
  // frames went with the queues), so the stream after a reset holds no more
  // blocks than a new stream does. Kept, the last input, which the models'
  // histories shared until now, and the model outputs would sit beside their
  // successors, and the first frames after the reset would need blocks the
  // running stream never needed.
  adaptedFrame = ComplexSignal32();
  for (std::vector<ComplexSignal32>& outputs : modelOutputs) outputs.clear();
  for (NeuralModel<float>& model : neuralModels) model.resetState();
}

// ---------------------------------------------------------------- parameters

float OrvanProcessor::getSensitivity(int bus) const {
  return bus < 0 || bus >= maxNumOfBusses ? 0.0f : sensitivities[static_cast<std::size_t>(bus)].load();
}

void OrvanProcessor::setSensitivity(int bus, float value) {
  if (bus < 0 || bus >= maxNumOfBusses) return;
  sensitivities[static_cast<std::size_t>(bus)].exchange(std::clamp(value, -100.0f, 100.0f));
}

float OrvanProcessor::getGain(int bus) const {
  return bus < 0 || bus >= maxNumOfBusses ? 0.0f : gains[static_cast<std::size_t>(bus)].load();
}

void OrvanProcessor::setGain(int bus, float value) {
  if (bus < 0 || bus >= maxNumOfBusses) return;
  gains[static_cast<std::size_t>(bus)].exchange(value < 0.0f ? 0.0f : value);
}

bool OrvanProcessor::getMaskExtrapolationEnabled() const { return maskExtrapolation.load() != 0.0f; }

void OrvanProcessor::setMaskExtrapolationEnabled(bool enabled) {
  maskExtrapolation.exchange(enabled ? 1.0f : 0.0f);
}

std::string OrvanProcessor::getOutputBusName(int bus) const {
  if (bus < 0 || bus >= static_cast<int>(outputBusNames.size())) return std::string();
  return *std::next(outputBusNames.begin(), bus);
}

int OrvanProcessor::getNumOfOutputBusses(bool includeResidual) const {
  const int count = static_cast<int>(outputBusNames.size());
  return includeResidual ? count : std::max(0, count - 1);
}

// ---------------------------------------------------------------- spectral step

std::list<ComplexSignal32> OrvanProcessor::process(const ComplexSignal32& spectrum) {
  // The framework lets a block of fewer channels than the host format through;
  // its frame could not be mixed with bus frames of the output's channel count.
  if (spectrum.getNumChannels() != outputFormat.getNumChannels()) {
    throw std::invalid_argument("a spectrum of " + std::to_string(spectrum.getNumChannels()) +
                                " channels meets a host output of " +
                                std::to_string(outputFormat.getNumChannels()));
  }
  pushBack(inputHistory, ComplexSignal32(spectrum));
  // Trimmed before the models run too: a model that throws on every frame
  // must not let a host that catches and carries on grow the history.
  dropBacklog();
  adaptedFrame = ensureChannelFormat(spectrum, modelInputFormat.getNumChannels());
  const bool extrapolate = getMaskExtrapolationEnabled();
  for (NeuralModel<float>& model : neuralModels) model.setMaskExtrapolationEnabled(extrapolate);

  runModels();

  std::list<ComplexSignal32> result;
  while (!isQueueEmpty()) appendSpectrum(result, mixOldestFrame());
  dropBacklog();
  return result;
}

void OrvanProcessor::pushBack(std::list<ComplexSignal32>& queue, ComplexSignal32&& frame) {
  if (spareNodes.empty()) {
    queue.push_back(std::move(frame));
  } else {
    queue.splice(queue.end(), spareNodes, spareNodes.begin());
    queue.back() = std::move(frame);
  }
}

void OrvanProcessor::popFront(std::list<ComplexSignal32>& queue) {
  spareNodes.splice(spareNodes.end(), queue, queue.begin());
  spareNodes.back() = ComplexSignal32();
}

void OrvanProcessor::popBusFront(int bus) {
  // The shaped frame leaves with its front, used or not: one the mix passed
  // over (its sensitivity had moved on) would hold its block until the queue
  // next runs dry, beside the blocks the running stream needs.
  shapedFronts[static_cast<std::size_t>(bus)] = ShapedFrame();
  popFront(busQueues[static_cast<std::size_t>(bus)]);
}

void OrvanProcessor::emptyQueues() {
  while (!inputHistory.empty()) popFront(inputHistory);
  for (int b = 0; b < static_cast<int>(busQueues.size()); ++b) {
    while (!busQueues[static_cast<std::size_t>(b)].empty()) popBusFront(b);
  }
}

void OrvanProcessor::sizeBusState() {
  const std::size_t busses = static_cast<std::size_t>(getNumOfOutputBusses(false));
  busQueues.resize(busses);
  shapedFronts.resize(busses);
  modelShapes.resize(neuralModels.size());
  modelScratch.resize(neuralModels.size());
  busFramesSplit.assign(neuralModels.size(), false);
  for (std::size_t j = 0; j < neuralModels.size(); ++j) {
    modelShapes[j].resize(static_cast<std::size_t>(std::max(0, neuralModels[j].header().numOfOutputBusses)));
    for (ShapedFrame& shaped : modelShapes[j]) shaped = ShapedFrame();
  }
}

// Models are trusted to return one spectrum per input spectrum once their
// latency has passed. A model file that breaks that (a graph that returns
// nothing, or more than it is given) would make the history or its bus queues
// grow with every frame for as long as audio flows; past a margin over the
// models' latency the oldest frames are dropped instead.
void OrvanProcessor::dropBacklog() {
  const std::size_t limit = static_cast<std::size_t>(largestModelLatency()) + kMaxFramesBeyondLatency;
  while (inputHistory.size() > limit) popFront(inputHistory);
  for (int b = 0; b < static_cast<int>(busQueues.size()); ++b) {
    while (busQueues[static_cast<std::size_t>(b)].size() > limit) popBusFront(b);
  }
}

// Inline, the models run in order and the first failure stops the frame,
// after the models before it have queued their bus frames. On the pool every
// model runs (model i on worker i) and has finished before anything is
// queued; the frames of the models before the first failing one are queued,
// the later ones' are dropped, and the failure is passed on. Either way no
// model is still running when the next frame, reset or destruction uses it.
void OrvanProcessor::runModels() {
  modelOutputs.resize(neuralModels.size());
  int busIndex = 0;
  if (!threadPool) {
    for (std::size_t j = 0; j < neuralModels.size(); ++j) {
      neuralModels[j].process(adaptedFrame, modelOutputs[j]);
      appendToBusOutputs(busIndex, neuralModels[j].header().numOfOutputBusses, modelOutputs[j]);
    }
    return;
  }

  modelFailures.resize(neuralModels.size());
  threadPool->runOnEveryWorker(*this);
  for (std::size_t j = 0; j < neuralModels.size(); ++j) {
    if (modelFailures[j]) {
      const std::exception_ptr failure = modelFailures[j];
      for (std::exception_ptr& f : modelFailures) f = nullptr;
      std::rethrow_exception(failure);
    }
    const int firstBus = busIndex;
    queueModelOutputs(j, busIndex);
    adoptShapes(j, firstBus);
  }
}

void OrvanProcessor::run(int workerIndex) {
  const auto j = static_cast<std::size_t>(workerIndex);
  if (j >= neuralModels.size()) return;  // a pool kept from a load of more models
  busFramesSplit[j] = false;
  try {
    neuralModels[j].process(adaptedFrame, modelOutputs[j]);
    prepareBusFrames(j);
  } catch (...) {
    modelFailures[j] = std::current_exception();
  }
}

void OrvanProcessor::prepareBusFrames(std::size_t j) {
  std::vector<ShapedFrame>& shapes = modelShapes[j];
  for (ShapedFrame& shaped : shapes) shaped.valid = false;
  const std::vector<ComplexSignal32>& outputs = modelOutputs[j];
  const int busses = neuralModels[j].header().numOfOutputBusses;
  // A model that returns several spectra (or none), or one too narrow for
  // its buses, is left to appendToBusOutputs, which queues every spectrum or
  // refuses the narrow one.
  if (outputs.size() != 1 || outputs.front().getNumChannels() < busses * modelOutputFormat.getNumChannels())
    return;
  for (int i = 0; i < busses; ++i)
    shapes[static_cast<std::size_t>(i)].source = busFrame(outputs.front(), i, busses);
  busFramesSplit[j] = true;
  if (neuralModels.front().header().skipSensitivity != 0) return;
  int firstBus = 0;
  for (std::size_t k = 0; k < j; ++k) firstBus += neuralModels[k].header().numOfOutputBusses;
  for (int i = 0; i < busses; ++i) {
    ShapedFrame& shaped = shapes[static_cast<std::size_t>(i)];
    shaped.sensitivity = getSensitivity(firstBus + i);
    shaped.frame = shape(shaped.sensitivity,
                         ensureChannelFormat(shaped.source, outputFormat.getNumChannels()), modelScratch[j]);
    shaped.valid = true;
  }
}

void OrvanProcessor::queueModelOutputs(std::size_t j, int& busIndex) {
  const int busses = neuralModels[j].header().numOfOutputBusses;
  if (!busFramesSplit[j]) {
    appendToBusOutputs(busIndex, busses, modelOutputs[j]);
    return;
  }
  std::vector<ShapedFrame>& shapes = modelShapes[j];
  for (int i = 0; i < busses; ++i)
    pushBack(busQueues[static_cast<std::size_t>(busIndex + i)],
             std::move(shapes[static_cast<std::size_t>(i)].source));
  busFramesSplit[j] = false;
  busIndex += busses;
}

// The shaped frames of model j count only when their frame is the front of
// its queue, that is when the queue held nothing before this frame's.
void OrvanProcessor::adoptShapes(std::size_t j, int firstBus) {
  std::vector<ShapedFrame>& shapes = modelShapes[j];
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::size_t b = static_cast<std::size_t>(firstBus) + i;
    if (shapes[i].valid && busQueues[b].size() == 1) std::swap(shapedFronts[b], shapes[i]);
    shapes[i].valid = false;
  }
}

ComplexSignal32 OrvanProcessor::mixOldestFrame() {
  const bool direct = neuralModels.front().header().skipSensitivity != 0;
  const int n = getNumOfOutputBusses(false);
  const int outputChannels = outputFormat.getNumChannels();

  ComplexSignal32 sum, mix;
  for (int b = 0; b < n; ++b) {
    const auto& queue = busQueues[static_cast<std::size_t>(b)];
    ComplexSignal32 frame;
    if (direct) {
      frame = ensureChannelFormat(queue.front(), outputChannels);
    } else {
      const float sensitivity = getSensitivity(b);
      ShapedFrame& ahead = shapedFronts[static_cast<std::size_t>(b)];
      if (ahead.valid && sameValue(ahead.sensitivity, sensitivity)) {
        frame = std::move(ahead.frame);
        ahead.valid = false;
      } else {
        frame = processSensitivity(sensitivity, ensureChannelFormat(queue.front(), outputChannels));
      }
    }
    const Complex gain(getGain(b), 0.0f);
    if (b > 0 && hasSamples(sum) && hasSamples(mix) && sameShape(sum, frame) && sameShape(mix, frame)) {
      // The sum, the gain and the mix in one pass over the bins: the same
      // values as the three steps below.
      for (int c = 0; c < frame.getNumChannels(); ++c) {
        checkStatus(platform::addAndConstantMultiplyAndAdd(frame.getChannel(c), sum.getWritableChannel(c),
                                                           gain, mix.getWritableChannel(c),
                                                           frame.getNumSamples()));
      }
      popBusFront(b);
      continue;
    }
    ComplexSignal32 gained;
    if (b == 0 || !hasSamples(sum)) {
      // The frame becomes the sum; its gain goes into a frame of its own.
      sum = frame;
      gained = scaled(frame, gain);
    } else {
      addInPlace(sum, frame);
      // The frame is done with once it is in the sum, so it takes its gain
      // in place (one still shared with its queue is detached first).
      scaleInPlace(frame, gain);
      gained = std::move(frame);
    }
    if (b == 0 || !hasSamples(mix)) {
      mix = std::move(gained);
    } else {
      addInPlace(mix, gained);
    }
    popBusFront(b);
  }

  const ComplexSignal32& input = inputHistory.front();
  ComplexSignal32 residual;
  if (!direct) {
    ComplexSignal32 unity(sum.getNumChannels(), sum.getNumSamples(), Complex(1.0f, 0.0f));
    for (int c = 0; c < unity.getNumChannels(); ++c) {
      checkStatus(platform::subtract(unity.getChannel(c), sum.getChannel(c), unity.getWritableChannel(c),
                                     unity.getNumSamples()));
    }
    residual = processSensitivity(getSensitivity(n), unity);
  } else {
    residual = ComplexSignal32(input.getNumChannels(), input.getNumSamples());
    for (int c = 0; c < input.getNumChannels(); ++c) {
      checkStatus(platform::subtract(input.getChannel(c), sum.getChannel(c), residual.getWritableChannel(c),
                                     input.getNumSamples()));
    }
  }
  scaleInPlace(residual, Complex(getGain(n), 0.0f));

  if (!hasSamples(mix)) {
    mix = residual;
  } else {
    addInPlace(mix, residual);
  }
  if (!direct) {
    for (int c = 0; c < mix.getNumChannels(); ++c) {
      checkStatus(platform::multiply(input.getChannel(c), mix.getChannel(c), mix.getWritableChannel(c),
                                     mix.getNumSamples()));
    }
  }
  popFront(inputHistory);
  return mix;
}

ComplexSignal32 OrvanProcessor::ensureChannelFormat(const ComplexSignal32& frame, int numChannels) const {
  if (frame.getNumChannels() == numChannels) return frame;
  ComplexSignal32 mono = frame;
  const int channels = frame.getNumChannels();
  if (channels >= 2) {
    const int bins = frame.getNumSamples();
    ComplexSignal32 sum(1, bins);
    vo::copy(frame.getChannel(0), sum.getWritableChannel(0), bins);
    Complex* average = sum.getWritableChannel(0);
    for (int c = 1; c < channels; ++c) {
      checkStatus(platform::add(average, frame.getChannel(c), average, bins));
    }
    checkStatus(platform::constantMultiply(average, Complex(1.0f / static_cast<float>(channels), 0.0f),
                                           average, bins));
    mono = sum;
  }
  if (numChannels <= 1) return mono;
  ComplexSignal32 result(numChannels, mono.getNumSamples());
  for (int c = 0; c < numChannels; ++c)
    vo::copy(mono.getChannel(0), result.getWritableChannel(c), mono.getNumSamples());
  return result;
}

void OrvanProcessor::appendToBusOutputs(int& busIndex, int numOfModelBusses,
                                        const std::vector<ComplexSignal32>& outputs) {
  const int c = modelOutputFormat.getNumChannels();
  for (const ComplexSignal32& q : outputs) {
    // The model's graph decides the output's width; one that does not carry
    // every declared bus is refused rather than read out of bounds.
    if (q.getNumChannels() < numOfModelBusses * c) {
      throw std::invalid_argument("model output has " + std::to_string(q.getNumChannels()) +
                                  " channels, but its buses need " + std::to_string(numOfModelBusses * c));
    }
    for (int j = 0; j < numOfModelBusses; ++j)
      pushBack(busQueues[static_cast<std::size_t>(busIndex + j)], busFrame(q, j, numOfModelBusses));
  }
  busIndex += numOfModelBusses;
}

ComplexSignal32 OrvanProcessor::busFrame(const ComplexSignal32& q, int j, int numOfModelBusses) const {
  const int c = modelOutputFormat.getNumChannels();
  // A spectrum that is one bus and nothing else is that bus's frame: it is
  // queued as it is, sharing its samples, and never written afterwards.
  if (numOfModelBusses == 1 && q.getNumChannels() == c) return q;
  ComplexSignal32 frame(c, q.getNumSamples());
  for (int i = 0; i < c; ++i)
    vo::copy(q.getChannel(j * c + i), frame.getWritableChannel(i), q.getNumSamples());
  return frame;
}

// Per channel: magnitudes and phases, the magnitudes reshaped by one kernel
// call per step of the curve, then back to Cartesian. Each value keeps the
// curve's order of operations; 0.5 - 0.5 cos is taken as 0.5 + (-0.5 cos),
// which rounds the same.
ComplexSignal32 OrvanProcessor::processSensitivity(float sensitivity, const ComplexSignal32& frame) const {
  return shape(sensitivity, frame, sensitivityScratch);
}

ComplexSignal32 OrvanProcessor::shape(float sensitivity, const ComplexSignal32& frame,
                                      std::vector<float>& scratch) const {
  const int channels = frame.getNumChannels();
  const int bins = frame.getNumSamples();
  const float v = static_cast<float>(std::pow(2.718281828459045, static_cast<double>(0.0075f * sensitivity)));
  const float p = v - 1.0f;

  const std::size_t size = static_cast<std::size_t>(bins);
  if (scratch.size() < 3 * size) scratch.resize(3 * size);
  float* const magnitudes = scratch.data();
  float* const phases = magnitudes + size;
  float* const curve = phases + size;
  ComplexSignal32 result(channels, bins);
  for (int c = 0; c < channels; ++c) {
    // At sensitivity 0, p is 0 and the curve 1 everywhere (x^0 is 1 whatever
    // x, NaN included), so the magnitudes stay exactly as they are: the
    // curve's steps change no value then and are left out, and the trip to
    // polar form and back takes one pass.
    if (p == 0.0f) {
      checkStatus(platform::polarRoundTrip(frame.getChannel(c), result.getWritableChannel(c), bins));
      continue;
    }
    checkStatus(platform::magnitude(frame.getChannel(c), magnitudes, bins));
    checkStatus(platform::phase(frame.getChannel(c), phases, bins));
    if (v < 1.0f) {
      checkStatus(platform::constantAdd(magnitudes, 1e-12f, curve, bins));  // m + 1e-12
    } else {
      checkStatus(platform::constantMultiply(magnitudes, 3.1415927f, curve, bins));
      checkStatus(platform::cos(curve, curve, bins));
      checkStatus(platform::constantMultiply(curve, -0.5f, curve, bins));
      checkStatus(platform::constantAdd(curve, 0.5f, curve, bins));
      checkStatus(platform::constantAdd(curve, 1e-12f, curve, bins));  // (0.5 - 0.5 cos(pi m)) + 1e-12
    }
    checkStatus(platform::powConstant(curve, p, curve, bins));
    checkStatus(platform::multiply(curve, magnitudes, magnitudes, bins));  // curve^p m
    checkStatus(platform::polarToCartesian(magnitudes, phases, result.getWritableChannel(c), bins));
  }
  return result;
}

bool OrvanProcessor::isQueueEmpty() const {
  if (inputHistory.empty()) return true;
  for (const auto& queue : busQueues) {
    if (queue.empty()) return true;
  }
  return false;
}

}  // namespace orvan
