#include "neural/layers/ConvolutionLayers.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

// ---------------------------------------------------------------- Conv

template <typename T>
ConvLayer<T>::ConvLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                        LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  weights = Tensor<T>(stream, version);
  bias = Tensor<T>(stream, version);
  strideT = readValue<std::int8_t>(*stream);
  strideF = readValue<std::int8_t>(*stream);
  dilationT = readValue<std::int8_t>(*stream);
  reserved4 = readValue<std::int8_t>(*stream);
  offset = readValue<std::int8_t>(*stream);

  // A tensor with values has no dim below 1.
  if (weights.getNumDims() != 4 || weights.getElementCount() == 0)
    throw std::runtime_error("ConvLayer weights need four dims [kT, kF, Cin, Cout], none of them 0");
  if (strideT < 1 || strideF < 1 || dilationT < 1)
    throw std::runtime_error("ConvLayer strides and dilation must be at least 1");
  if (offset < 0) throw std::runtime_error("ConvLayer offset must not be negative");
  kernelLengthT = weights.shape[0];
  kernelLengthF = weights.shape[1];
  inputChannels = weights.shape[2];
  outputChannels = weights.shape[3];
  if (bias.getElementCount() > 0 && bias.getElementCount() < outputChannels)
    throw std::runtime_error("ConvLayer bias has fewer values than output channels");
  const std::int64_t frames = static_cast<std::int64_t>(kernelLengthT - 1) * dilationT + 1;
  if (frames > INT_MAX) throw std::runtime_error("ConvLayer reaches too far back");
  receptiveFrames = static_cast<int>(frames);
  frameCount = 0;
  tapRows.assign(static_cast<std::size_t>(kernelLengthT), nullptr);
}

template <typename T>
bool ConvLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "ConvLayer");
  if (dims.slices == 0) return false;

  // One weight per output channel and tap: every output channel filters its
  // own copy of input column o / repeat.
  const bool depthwise = inputChannels == 1 && dims.columns != 1;
  if (depthwise ? dims.columns == 0 || outputChannels % dims.columns != 0 : dims.columns != inputChannels)
    throw std::invalid_argument("ConvLayer input columns do not fit its weights");
  const int ringColumns = depthwise ? outputChannels : dims.columns;
  if (frameHistory.getElementCount() == 0) {
    frameHistory.ensureShape({receptiveFrames, dims.features, ringColumns});
    frameHistory.setToZero();
    historyColumns = dims.columns;
  } else if (frameHistory.shape[1] != dims.features || historyColumns != dims.columns) {
    throw std::invalid_argument("ConvLayer takes slices of the shape of the first it was given");
  }
  frameHistory.ensureUnique();
  const int repeat = ringColumns / dims.columns;

  const std::ptrdiff_t sliceSize = static_cast<std::ptrdiff_t>(dims.features) * dims.columns;
  const std::ptrdiff_t rowSize = static_cast<std::ptrdiff_t>(dims.features) * ringColumns;
  bool reachedOutput = false;
  for (int s = 0; s < dims.slices; ++s) {
    const std::int64_t n = frameCount;
    T* row = frameHistory.getWritableValues() + (n % receptiveFrames) * rowSize;
    writeToRing(input.getValues() + s * sliceSize, row, dims.features, dims.columns, repeat);
    if (n >= offset && (n - offset) % strideT == 0) {
      convolve(dims.features, ringColumns, depthwise);
      reachedOutput = this->pushToConsumers(outputTensor) || reachedOutput;
    } else {
      BaseLayer<T>::triggerForward();
    }
    frameCount = n + 1;
  }
  return reachedOutput;
}

template <typename T>
void ConvLayer<T>::writeToRing(const T* slice, T* row, int features, int columns, int repeat) const {
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(features) * columns;
  if (repeat <= 1) {
    vo::copy(slice, row, static_cast<int>(count));
    return;
  }
  for (std::ptrdiff_t i = 0; i < count; ++i) std::fill_n(row + i * repeat, repeat, slice[i]);
}

// The output for the slice just written, which sits in ring row frameCount mod R.
template <typename T>
void ConvLayer<T>::convolve(int features, int ringColumns, bool depthwise) {
  const int outFeatures = features / strideF;
  const int kT = kernelLengthT, kF = kernelLengthF, cin = inputChannels, cout = outputChannels;
  outputTensor.ensureShape({1, outFeatures, cout});
  T* out = outputTensor.getWritableValues();

  const T* ring = frameHistory.getValues();
  const T* w = weights.getValues();
  const int pad = (kF - strideF) / 2;
  const auto ringRow = [&](int t) {
    const std::int64_t r = (frameCount + 1 + static_cast<std::int64_t>(dilationT) * t) % receptiveFrames;
    return ring + r * features * ringColumns;
  };
  // Every output value starts from its bias and takes its terms in the order
  // t, k, ci. The bins whose taps all lie inside the frame start from the
  // bias inside the stacked multiply-add; every other row is set here.
  const auto startRows = [&](int from, int to) {
    if (bias.getElementCount() == 0) {
      vo::setToZero(out + static_cast<std::ptrdiff_t>(from) * cout, (to - from) * cout);
      return;
    }
    for (int fo = from; fo < to; ++fo)
      vo::copy(bias.getValues(), out + static_cast<std::ptrdiff_t>(fo) * cout, cout);
  };
  if (depthwise) {
    startRows(0, outFeatures);
    for (int fo = 0; fo < outFeatures; ++fo) {
      const int fi0 = fo * strideF - pad;
      const int kLo = std::max(0, -fi0), kHi = std::min(features - fi0, kF);
      T* dst = out + static_cast<std::ptrdiff_t>(fo) * cout;
      for (int t = 0; t < kT; ++t) {
        const T* row = ringRow(t);
        const T* wt = w + static_cast<std::ptrdiff_t>(t) * kF * cout;
        for (int k = kLo; k < kHi; ++k)
          checkStatus(platform::multiplyAdd(wt + static_cast<std::ptrdiff_t>(k) * cout,
                                            row + static_cast<std::ptrdiff_t>(fi0 + k) * ringColumns, dst,
                                            cout));
      }
    }
    return;
  }

  // Taps k and channels ci lie side by side in the ring row and in the
  // weights, so a bin's terms for tap t are one row of kF * Cin ring values
  // times a [kF * Cin][Cout] block of weights. Bins whose taps all fall inside
  // the frame read rows strideF * Cin apart and go as one stack of matrices,
  // one per time tap; the bins at the edges take their taps tap by tap.
  const std::ptrdiff_t xStride = static_cast<std::ptrdiff_t>(strideF) * cin;
  const int inner = kF * cin;
  const InsideBins insideBins = binsInside(outFeatures, kF, strideF, features);
  const int firstInside = insideBins.first, endInside = insideBins.end;
  const auto edgeBins = [&](int from, int to) {
    for (int fo = from; fo < to; ++fo) {
      const int fi0 = fo * strideF - pad;
      const int kLo = std::max(0, -fi0), kHi = std::min(features - fi0, kF);
      if (kLo >= kHi) continue;
      for (int t = 0; t < kT; ++t)
        checkStatus(platform::matrixMultiplyAdd(
            ringRow(t) + static_cast<std::ptrdiff_t>(fi0 + kLo) * cin, xStride,
            w + (static_cast<std::ptrdiff_t>(t) * kF + kLo) * cin * cout, (kHi - kLo) * cin, cout,
            out + static_cast<std::ptrdiff_t>(fo) * cout, cout, 1));
    }
  };
  startRows(0, firstInside);
  startRows(endInside, outFeatures);
  if (firstInside < endInside && bias.getElementCount() == 0) startRows(firstInside, endInside);
  edgeBins(0, firstInside);
  if (firstInside < endInside) {
    for (int t = 0; t < kT; ++t)
      tapRows[static_cast<std::size_t>(t)] =
          ringRow(t) + (static_cast<std::ptrdiff_t>(firstInside) * strideF - pad) * cin;
    checkStatus(platform::matrixMultiplyAddSegments(
        tapRows.data(), kT, xStride, inner, w, cout, bias.getElementCount() > 0 ? bias.getValues() : nullptr,
        out + static_cast<std::ptrdiff_t>(firstInside) * cout, cout, endInside - firstInside));
  }
  edgeBins(endInside, outFeatures);
}

template <typename T>
void ConvLayer<T>::reset() {
  frameHistory.setToZero();
  frameCount = 0;
}

template <typename T>
int ConvLayer<T>::measureLatency(int rate) {
  const int below = checkedLatency(static_cast<std::int64_t>(rate) * strideT);
  return checkedLatency(static_cast<std::int64_t>(BaseLayer<T>::measureLatency(below)) +
                        static_cast<std::int64_t>(rate) * offset);
}

template <typename T>
DimsBound ConvLayer<T>::boundOutputDims(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = BaseLayer<T>::boundOutputDims(inputs);
  return {in.slices > 0 ? 1 : 0, in.features / strideF, outputChannels};
}

template <typename T>
std::int64_t ConvLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = BaseLayer<T>::boundOutputDims(inputs);
  return DimsBound{receptiveFrames, in.features, std::max<std::int64_t>(in.columns, outputChannels)}
      .elements();
}

template <typename T>
SliceFlow ConvLayer<T>::boundFlow(const SliceFlow& input) const {
  // Slices offset, offset + strideT, ... pass on: after N slices in,
  // ceil((N - offset) / strideT) of them (at least 0).
  const double s = strideT, o = offset;
  SliceFlow flow = input;
  flow.rate = input.rate.over(strideT);
  flow.lead = std::max(0.0, (input.lead - o + s - 1.0) / s);
  flow.lag = (input.lag + o) / s;
  flow.ticks = input.ticks + input.rate.value() - flow.rate.value();
  return flow;
}

template <typename T>
LayerWork ConvLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  if (in.slices == 0) return {};
  const std::int64_t features = in.features, outFeatures = features / strideF;
  const bool depthwise = inputChannels == 1 && in.columns != 1;
  const std::int64_t ringColumns = depthwise ? outputChannels : in.columns;
  const std::int64_t taps = std::min<std::int64_t>(kernelLengthF, features);  // taps inside the frame
  const double kT = kernelLengthT, cout = outputChannels, fo = static_cast<double>(outFeatures);
  LayerWork work;
  work.eachInput = depthwise && ringColumns != in.columns
                       ? Work{0.0, 4.0 * static_cast<double>(features * ringColumns), 0.0, 1.0}
                       : elementWise(features * in.columns, 1.0);
  Work& out = work.eachOutput;
  out.values = kT * kernelLengthF * inputChannels * cout + 2.0 * fo * cout;
  if (depthwise) {
    // One multiply-add call per output bin, time tap and frequency tap.
    const double calls = fo * kT * static_cast<double>(taps);
    out.multiplyAdds = calls * inLanes(outputChannels);
    out.calls = calls + fo + 1.0;
    return work;
  }
  // The bins whose taps all lie inside the frame go as one stack of
  // matrices; each bin at an edge takes a call per time tap.
  const InsideBins bins =
      binsInside(static_cast<int>(outFeatures), kernelLengthF, strideF, static_cast<int>(features));
  const double inside = bins.end - bins.first;
  const double edges = static_cast<double>(outFeatures) - inside;
  // A bin at an edge is one row: its sum is a chain of dependent steps, at
  // about twice the cost of the rows a block of bins keeps side by side.
  out.multiplyAdds = (inside * kernelLengthF + 2.0 * edges * static_cast<double>(taps)) * kT * inputChannels *
                     inLanes(outputChannels);
  out.calls = edges * (kT + 1.0) + 3.0;
  return work;
}

template class ConvLayer<float>;
ORVAN_REGISTER_LAYER(ConvLayer<float>, LayerType::conv);

// ---------------------------------------------------------------- SeparableChannelConv

template <typename T>
SeparableChannelConvLayer<T>::SeparableChannelConvLayer(const LayerMap& layers,
                                                        const std::shared_ptr<InputStream>& stream,
                                                        int version, LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  timeKernel = Tensor<T>(stream, version);
  frequencyKernel = Tensor<T>(stream, version);
  if (timeKernel.getElementCount() == 0 || frequencyKernel.getElementCount() == 0)
    throw std::runtime_error("SeparableChannelConvLayer kernels need at least one tap");
}

template <typename T>
bool SeparableChannelConvLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "SeparableChannelConvLayer");
  if (dims.slices == 0) return false;

  const int kT = timeKernel.shape[0], kF = frequencyKernel.shape[0];
  if (frameHistory.getElementCount() == 0) {
    frameHistory.ensureShape({kT, dims.features, dims.columns});
    frameHistory.setToZero();
  } else if (frameHistory.shape[1] != dims.features || frameHistory.shape[2] != dims.columns) {
    throw std::invalid_argument(
        "SeparableChannelConvLayer takes slices of the shape of the first it was given");
  }
  scratchTensor.ensureShape({1, dims.features, dims.columns});
  outputTensor.ensureShape({1, dims.features, dims.columns});
  T* scratch = scratchTensor.getWritableValues();
  T* ring = frameHistory.getWritableValues();

  const int n = dims.features * dims.columns;  // values per slice
  const int columns = dims.columns;
  const int warmUp = (kT + 1) / 2 - 1, centre = (kF - 1) / 2;
  const T* tapsT = timeKernel.getValues();
  const T* tapsF = frequencyKernel.getValues();
  auto ringRow = [&](std::int64_t slice) { return ring + (slice % kT) * n; };
  bool reachedOutput = false;
  for (int s = 0; s < dims.slices; ++s) {
    const std::int64_t count = frameCount;
    vo::copy(input.getValues() + static_cast<std::ptrdiff_t>(s) * n, ringRow(count), n);

    // Tap j weighs ring row (count + kT - 1 - j): the slice j + 1 back, and
    // for the last tap the current one.
    vo::constantMultiply(ringRow(count + kT - 1), tapsT[0], scratch, n);
    for (int j = 1; j < kT; ++j)
      vo::constantMultiplyAndAdd(ringRow(count + kT - 1 - j), tapsT[j], scratch, n);

    T* out = outputTensor.getWritableValues();
    vo::constantMultiply(scratch, tapsF[centre], out, n);
    for (int i = 0; i < kF; ++i) {
      const int d = i - centre;  // out[g] takes scratch[g - d]
      if (d == 0 || d >= dims.features || -d >= dims.features) continue;
      const int length = (dims.features - std::abs(d)) * columns;
      if (d > 0)
        vo::constantMultiplyAndAdd(scratch, tapsF[i], out + d * columns, length);
      else
        vo::constantMultiplyAndAdd(scratch - d * columns, tapsF[i], out, length);
    }

    if (count >= warmUp) reachedOutput = this->pushToConsumers(outputTensor) || reachedOutput;
    frameCount = count + 1;
  }
  return reachedOutput;
}

template <typename T>
void SeparableChannelConvLayer<T>::reset() {
  frameHistory.setToZero();
  frameCount = 0;
  scratchTensor.clear();
}

template <typename T>
std::int64_t SeparableChannelConvLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = BaseLayer<T>::boundOutputDims(inputs);
  const std::int64_t taps = timeKernel.shape.empty() ? 0 : timeKernel.shape[0];
  return DimsBound{taps + 1, in.features, in.columns}.elements();
}

template <typename T>
SliceFlow SeparableChannelConvLayer<T>::boundFlow(const SliceFlow& input) const {
  return heldBack(input, timeKernel.shape.empty() ? 0 : (timeKernel.shape[0] + 1) / 2 - 1);
}

template <typename T>
LayerWork SeparableChannelConvLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  if (in.slices == 0 || timeKernel.shape.empty() || frequencyKernel.shape.empty()) return {};
  const std::int64_t n = in.features * in.columns;
  // Frequency taps further off than the frame is long add nothing.
  const double kT = timeKernel.shape[0];
  const double kF =
      static_cast<double>(std::min<std::int64_t>(frequencyKernel.shape[0], 2 * in.features - 1));
  Work work = elementWise(n, 1.0 + 1.5 * (kT + kF));
  work.multiplyAdds = (kT + kF) * static_cast<double>(n);
  work.calls = 1.0 + kT + kF;
  return {work, {}};
}

template class SeparableChannelConvLayer<float>;
ORVAN_REGISTER_LAYER(SeparableChannelConvLayer<float>, LayerType::separableChannelConv);

}  // namespace orvan
