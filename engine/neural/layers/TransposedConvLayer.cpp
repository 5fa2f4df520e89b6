#include "neural/layers/TransposedConvLayer.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

template <typename T>
TransposedConvLayer<T>::TransposedConvLayer(const LayerMap& layers,
                                            const std::shared_ptr<InputStream>& stream, int version,
                                            LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  weights = Tensor<T>(stream, version);
  bias = Tensor<T>(stream, version);
  const bool channelsInRecord = version >= 0x1008;
  const int recordChannels = channelsInRecord ? readValue<std::int16_t>(*stream) : 0;
  strideT = readValue<std::int8_t>(*stream);
  strideF = readValue<std::int8_t>(*stream);
  reserved3 = readValue<std::int8_t>(*stream);
  reserved4 = readValue<std::int8_t>(*stream);
  offset = readValue<std::int8_t>(*stream);

  // A tensor with values has no dim below 1.
  if (weights.getNumDims() != 4 || weights.getElementCount() == 0)
    throw std::runtime_error("TransposedConvLayer weights need four dims [kT, kF, Cw, Cin], none of them 0");
  if (strideT < 1 || strideF < 1) throw std::runtime_error("TransposedConvLayer strides must be at least 1");
  if (offset < 0) throw std::runtime_error("TransposedConvLayer offset must not be negative");
  kernelLengthT = weights.shape[0];
  kernelLengthF = weights.shape[1];
  weightOutputChannels = weights.shape[2];
  inputChannels = weights.shape[3];
  outputChannels = channelsInRecord ? recordChannels : weightOutputChannels;
  const bool depthwise = weightOutputChannels == 1 && outputChannels != 1;
  if (depthwise ? inputChannels != outputChannels : weightOutputChannels != outputChannels)
    throw std::runtime_error("TransposedConvLayer weights do not fit its output channels");
  if (bias.getElementCount() > 0 && bias.getElementCount() < outputChannels)
    throw std::runtime_error("TransposedConvLayer bias has fewer values than output channels");
  if (!depthwise) regroupWeights();
  frameCount = 0;
}

// weights[t][k][o][ci] as weightsByInput[t][ci][k][o]: for one tap t, row ci
// then holds every (k, o) that input channel ci feeds.
template <typename T>
void TransposedConvLayer<T>::regroupWeights() {
  const std::ptrdiff_t kT = kernelLengthT, kF = kernelLengthF, cw = weightOutputChannels, cin = inputChannels;
  weightsByInput = Tensor<T>({kernelLengthT, inputChannels, kernelLengthF, weightOutputChannels});
  const T* w = weights.getValues();
  T* regrouped = weightsByInput.getWritableValues();
  for (std::ptrdiff_t t = 0; t < kT; ++t)
    for (std::ptrdiff_t k = 0; k < kF; ++k)
      for (std::ptrdiff_t o = 0; o < cw; ++o)
        for (std::ptrdiff_t ci = 0; ci < cin; ++ci)
          regrouped[((t * cin + ci) * kF + k) * cw + o] = w[((t * kF + k) * cw + o) * cin + ci];
}

template <typename T>
bool TransposedConvLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "TransposedConvLayer");
  if (dims.slices == 0) return false;
  if (dims.columns != inputChannels)
    throw std::invalid_argument("TransposedConvLayer input columns do not fit its weights");

  // A single slice is its own input slice; only several are copied out one by one.
  if (dims.slices == 1) return pushTimeSlice(input);
  inputSlice.ensureShape({1, dims.features, inputChannels});
  const int sliceSize = dims.features * inputChannels;
  bool reachedOutput = false;
  for (int s = 0; s < dims.slices; ++s) {
    vo::copy(input.getValues() + static_cast<std::ptrdiff_t>(s) * sliceSize, inputSlice.getWritableValues(),
             sliceSize);
    reachedOutput = pushTimeSlice(inputSlice) || reachedOutput;
  }
  return reachedOutput;
}

template <typename T>
bool TransposedConvLayer<T>::pushTimeSlice(const Tensor<T>& slice) {
  const GraphDims dims = graphDims(slice.shape, "TransposedConvLayer");
  if (dims.slices != 1 || dims.columns != inputChannels)
    throw std::invalid_argument("TransposedConvLayer takes one slice of Cin columns at a time");
  const std::int64_t outFeatures = static_cast<std::int64_t>(dims.features) * strideF;
  if (accumulator.getElementCount() == 0) {
    if (outFeatures > INT_MAX) throw std::length_error("Tensor is too large");
    accumulator.ensureShape(
        {std::max(strideT, kernelLengthT), static_cast<int>(outFeatures), outputChannels});
    accumulator.setToZero();
  } else if (accumulator.shape[1] != outFeatures) {
    throw std::invalid_argument("TransposedConvLayer takes slices of the shape of the first it was given");
  }
  accumulator.ensureUnique();

  // Frames of earlier slices that no tick released would otherwise pile up.
  const bool lateFramesReachedOutput = pushLateFrames();
  accumulate(slice.getValues(), dims.features);
  queueFinishedFrames();
  const bool released = releaseFrames();
  return lateFramesReachedOutput || released;
}

template <typename T>
void TransposedConvLayer<T>::accumulate(const T* slice, int features) {
  const int kT = kernelLengthT, kF = kernelLengthF, cin = inputChannels, cw = weightOutputChannels;
  const int cout = outputChannels, rows = accumulator.shape[0], outFeatures = accumulator.shape[1];
  const bool depthwise = cw == 1 && cout != 1;
  const int pad = (kF - strideF) / 2;
  T* acc = accumulator.getWritableValues();
  const auto bins = [&](int fi) {
    const int fo0 = fi * strideF - pad;
    return std::tuple{fo0, std::max(0, -fo0), std::min(outFeatures - fo0, kF)};
  };
  if (depthwise) {
    const T* w = weights.getValues();
    for (int t = 0; t < kT; ++t) {
      T* frame = acc + ((frameCount + t) % rows) * outFeatures * cout;
      for (int fi = 0; fi < features; ++fi) {
        const auto [fo0, kLo, kHi] = bins(fi);
        for (int k = kLo; k < kHi; ++k)
          checkStatus(platform::multiplyAdd(w + (static_cast<std::ptrdiff_t>(t) * kF + k) * cin,
                                            slice + static_cast<std::ptrdiff_t>(fi) * cin,
                                            frame + static_cast<std::ptrdiff_t>(fo0 + k) * cout, cin));
      }
    }
    return;
  }

  // Tap t's dot products of input bin fi, response[k][o] = sum over ci,
  // ascending, of x[fi][ci] * weights[t][k][o][ci], lie side by side in the
  // order of the output bins fi * strideF - pad + k they feed. Each is added
  // there whole, bins in order of fi: the bins whose response lies inside the
  // frame as one run of overlapping rows strideF * Cout apart, the bins at the
  // edges one by one, their response's part inside the frame.
  const int responseSize = kF * cw;
  const InsideBins insideBins = binsInside(features, kF, strideF, outFeatures);
  const int firstInside = insideBins.first, endInside = insideBins.end;
  responses.ensureShape({1, responseSize});
  T* response = responses.getWritableValues();
  for (int t = 0; t < kT; ++t) {
    const T* w = weightsByInput.getValues() + static_cast<std::ptrdiff_t>(t) * cin * responseSize;
    T* frame = acc + ((frameCount + t) % rows) * outFeatures * cout;
    const auto edgeBins = [&](int from, int to) {
      for (int fi = from; fi < to; ++fi) {
        const auto [fo0, kLo, kHi] = bins(fi);
        if (kLo >= kHi) continue;
        vo::setToZero(response, responseSize);
        checkStatus(platform::matrixMultiplyAdd(slice + static_cast<std::ptrdiff_t>(fi) * cin, cin, w, cin,
                                                responseSize, response, responseSize, 1));
        T* dst = frame + static_cast<std::ptrdiff_t>(fo0 + kLo) * cout;
        vo::add(dst, response + kLo * cw, dst, (kHi - kLo) * cout);
      }
    };
    edgeBins(0, firstInside);
    if (firstInside < endInside)
      checkStatus(platform::addMatrixProducts(
          slice + static_cast<std::ptrdiff_t>(firstInside) * cin, cin, w, cin, responseSize,
          frame + (static_cast<std::ptrdiff_t>(firstInside) * strideF - pad) * cout,
          static_cast<std::ptrdiff_t>(strideF) * cout, endInside - firstInside));
    edgeBins(endInside, features);
  }
}

template <typename T>
void TransposedConvLayer<T>::queueFinishedFrames() {
  const int rows = accumulator.shape[0], cout = outputChannels;
  const int frameSize = accumulator.shape[1] * cout;
  T* acc = accumulator.getWritableValues();
  const std::int64_t c = frameCount, ahead = c + strideT - offset;
  // The slice owns frames c .. c + strideT - 1; of the first offset frames of
  // the stream none is emitted.
  const int emitted = ahead >= 0 ? static_cast<int>(std::min<std::int64_t>(strideT, ahead)) : 0;
  if (emitted > 0) outputTensor.ensureShape({1, accumulator.shape[1], cout});
  for (int j = 0; j < emitted; ++j) {
    T* out = outputTensor.getWritableValues();
    const T* finished = acc + ((c + strideT - emitted + j) % rows) * frameSize;
    // The frame's copy and its bias, acc + bias, in one pass.
    if (bias.getElementCount() > 0)
      checkStatus(platform::addRow(finished, bias.getValues(), out, cout, accumulator.shape[1]));
    else
      vo::copy(finished, out, frameSize);
    if (spareNodes.empty()) {
      frameQueue.push_back(outputTensor);
    } else {
      frameQueue.splice(frameQueue.end(), spareNodes, spareNodes.begin());
      frameQueue.back() = outputTensor;
    }
  }

  // Rows that later slices still add to (kT > strideT) keep their sums.
  if (kernelLengthT > strideT) {
    for (int j = 0; j < strideT; ++j) vo::setToZero(acc + ((c + j) % rows) * frameSize, frameSize);
  } else {
    accumulator.setToZero();
  }
  frameCount = c + strideT;
}

template <typename T>
bool TransposedConvLayer<T>::pushOldestFrame() {
  spareNodes.splice(spareNodes.end(), frameQueue, frameQueue.begin());
  const bool accepted = this->pushToConsumers(spareNodes.back());
  spareNodes.back().clear();
  return accepted;
}

template <typename T>
bool TransposedConvLayer<T>::releaseFrames() {
  while (!frameQueue.empty()) {
    if (pushOldestFrame()) return true;
  }
  return false;
}

template <typename T>
bool TransposedConvLayer<T>::pushLateFrames() {
  bool reachedOutput = false;
  while (!frameQueue.empty()) reachedOutput = pushOldestFrame() || reachedOutput;
  return reachedOutput;
}

template <typename T>
void TransposedConvLayer<T>::triggerForward() {
  releaseFrames();
  BaseLayer<T>::triggerForward();
}

template <typename T>
void TransposedConvLayer<T>::reset() {
  accumulator.setToZero();
  for (Tensor<T>& frame : frameQueue) frame.clear();
  spareNodes.splice(spareNodes.end(), frameQueue);
  frameCount = 0;
}

template <typename T>
int TransposedConvLayer<T>::measureLatency(int rate) {
  const int below = rate / strideT;
  return checkedLatency(static_cast<std::int64_t>(BaseLayer<T>::measureLatency(below)) +
                        static_cast<std::int64_t>(rate) * offset);
}

template <typename T>
DimsBound TransposedConvLayer<T>::boundOutputDims(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = BaseLayer<T>::boundOutputDims(inputs);
  return {in.slices > 0 ? 1 : 0, in.features * strideF, outputChannels};
}

template <typename T>
std::int64_t TransposedConvLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = BaseLayer<T>::boundOutputDims(inputs);
  const std::int64_t frames = std::max(strideT, kernelLengthT) + std::int64_t{strideT};
  const std::int64_t held = DimsBound{frames, in.features * strideF, outputChannels}.elements();
  return std::min<std::int64_t>(held + DimsBound{1, in.features, inputChannels}.elements(),
                                std::int64_t{1} << 62);
}

template <typename T>
SliceFlow TransposedConvLayer<T>::boundFlow(const SliceFlow& input) const {
  // After N slices, max(0, strideT N - offset) frames are finished, and no
  // more than strideT - 1 of them wait for a tick.
  const double s = strideT, o = offset;
  SliceFlow flow = input;
  flow.rate = input.rate.times(strideT);
  flow.lead = std::max(0.0, s * input.lead - o);
  flow.lag = s * input.lag + o + s - 1.0;
  return flow;
}

template <typename T>
LayerWork TransposedConvLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  if (in.slices == 0) return {};
  const std::int64_t features = in.features, outFeatures = features * strideF;
  const double kT = kernelLengthT, cin = inputChannels, cout = outputChannels;
  const double frame = static_cast<double>(outFeatures) * cout;
  LayerWork work;
  Work& each = work.eachInput;
  // The rows this slice finishes are zeroed for the next ones.
  each = Work{0.0, 2.0 * strideT * frame, 0.0, static_cast<double>(strideT)};
  each.values += kT * kernelLengthF * weightOutputChannels * cin;
  const std::int64_t taps = std::min<std::int64_t>(kernelLengthF, outFeatures);  // taps inside the frame
  if (weightOutputChannels == 1 && outputChannels != 1) {
    // One multiply-add call per input bin, time tap and frequency tap.
    const double calls = kT * static_cast<double>(features * taps);
    each.multiplyAdds += calls * inLanes(inputChannels);
    each.calls += calls;
  } else {
    // Per time tap, the bins whose response lies inside the frame in one
    // call, each bin at an edge in three.
    const InsideBins bins = binsInside(static_cast<int>(features), kernelLengthF, strideF,
                                       static_cast<int>(std::min<std::int64_t>(outFeatures, INT_MAX)));
    const double edges = static_cast<double>(features - (bins.end - bins.first));
    const double response = static_cast<double>(kernelLengthF) * weightOutputChannels;
    each.multiplyAdds +=
        kT * static_cast<double>(features) * cin * inLanes(kernelLengthF * weightOutputChannels);
    each.values += kT * (edges * 3.0 * response + 2.0 * static_cast<double>(features) * response);
    each.calls += kT * (3.0 * edges + 1.0);
  }
  // Each frame is copied out with its bias and queued.
  work.eachOutput = Work{0.0, 2.0 * frame, 0.0, 2.0};
  return work;
}

template class TransposedConvLayer<float>;
ORVAN_REGISTER_LAYER(TransposedConvLayer<float>, LayerType::transposedConv);

}  // namespace orvan
