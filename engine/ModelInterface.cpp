// The tensor-level C interface: one model handle per loaded model file.

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "DspCore/BlockRecycler.h"
#include "DspCore/File.h"
#include "DspCore/FileStream.h"
#include "DspCore/ScopedFlushToZero.h"
#include "DspCore/StandardErrors.h"
#include "DspCore/vo.h"
#include "OrvanEngine.h"
#include "neural/NeuralModel.h"

namespace {

using orvan::NeuralModel;
using orvan::Tensor;

// What a model handle points at. The input tensor, its dims and the result
// keep their storage from push to push, so pushes of a shape seen before take
// nothing from the heap.
struct ModelState {
  NeuralModel<float> model;
  Tensor<float> result;  // the joined output of the last orvanAddTensor
  Tensor<float> input;
  std::vector<int> dims;
};

// The most slices a push without values may have.
constexpr int kMaxEmptySlices = 1 << 16;

ModelState& stateOf(void* handle) { return *static_cast<ModelState*>(handle); }

}  // namespace

void* orvanCreateModel(const char* modelFilePath) {
  if (modelFilePath == nullptr) orvan::throwNullString();
  auto state = std::make_unique<ModelState>();
  auto stream = std::make_shared<orvan::FileStream>();
  if (!stream->open(orvan::File(modelFilePath), orvan::FileStream::Read, orvan::FileStream::OpenExisting))
    return nullptr;
  if (!state->model.loadModel(std::move(stream))) return nullptr;
  return state.release();
}

void orvanDeleteModel(void* model) {
  if (model == nullptr) return;
  delete static_cast<ModelState*>(model);
  // What the model's memory left cached on this thread goes back now.
  orvan::BlockRecycler::trimThisThread();
}

void orvanAddTensor(void* model, const float* data, int numDims, const int* shape) {
  ModelState& state = stateOf(model);
  if (numDims < 0) orvan::throwNegativeSize();
  // Layers index three dims; any other rank would send them past the data.
  if (numDims != 0 && numDims != 3) throw std::invalid_argument("Model tensors have three dims");
  const orvan::ScopedFlushToZero modes;
  std::vector<int>& dims = state.dims;
  dims.assign(shape, shape + numDims);
  for (int dim : dims)
    if (dim < 0) throw std::invalid_argument("Tensor dims must not be negative");

  // The work a push causes grows with its slices, so a tensor without values
  // could ask for billions of empty frames (each queued by a multi-input
  // layer, each measured by a normalisation) at no cost to the caller.
  if (numDims == 3 && Tensor<float>::countElements(dims) == 0 && dims[0] > kMaxEmptySlices)
    throw std::invalid_argument("A tensor without values has too many slices");

  state.input.ensureShape(dims);
  orvan::vo::copy(data, state.input.getWritableValues(), state.input.getElementCount());
  state.model.pushTensor(state.input, state.result);
}

bool orvanGetResultTensorShape(void* model, int numDims, int* shape) {
  const std::vector<int>& dims = stateOf(model).result.shape;
  if (numDims != static_cast<int>(dims.size())) return false;
  std::copy(dims.begin(), dims.end(), shape);
  return true;
}

bool orvanGetTensor(void* model, float* data) {
  const Tensor<float>& result = stateOf(model).result;
  const int count = result.getElementCount();
  if (count == 0) return false;
  orvan::vo::copy(result.getValues(), data, count);
  return true;
}

void orvanResetModelState(void* model) { stateOf(model).model.resetState(); }

void orvanGetProcessorInfo(void* model, OrvanModelInfo* info) {
  const orvan::ModelHeader& m = stateOf(model).model.header();
  std::memset(info, 0, sizeof *info);
  info->sampleRate = m.sampleRate;
  info->numOfChannels = m.numOfInputChannels;
  info->fftSize = m.fftSize;
  info->windowSize = m.windowSize;
  info->hopSize = m.hopSize;
  info->latencyInFrames = m.latencyInFrames;
}
