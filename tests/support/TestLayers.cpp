#include "support/TestLayers.h"

#include <algorithm>

#include "DspCore/vo.h"
#include "neural/StrictInputStream.h"

namespace orvan::test {

ScaleLayer::ScaleLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                       LayerType type)
    : BaseLayer<float>(layers, stream, type), gain(stream, version) {
  // The gain tensor has already been read by the member initialiser, so these two int8 fields come
  // next in the stream.
  repeats = readValue<std::int8_t>(*stream);
  latency = readValue<std::int8_t>(*stream);
}

bool ScaleLayer::push(const Tensor<float>& tensor, BaseLayer<float>*) {
  output.ensureShape(tensor.shape);
  const int n = tensor.getElementCount();
  float* out = output.getWritableValues();
  // Only gain[0] is applied; an empty gain tensor copies the input through.
  if (gain.getElementCount() > 0)
    vo::constantMultiply(tensor.getValues(), gain.getValues()[0], out, n);
  else
    vo::copy(tensor.getValues(), out, n);
  bool reached = false;
  // The push sits left of ||, so every repeat is sent even after one reached a consumer; repeats 0
  // sends nothing and returns false.
  for (int i = 0; i < repeats; ++i) reached = pushToConsumers(output) || reached;
  return reached;
}

SliceFlow ScaleLayer::boundFlow(const SliceFlow& input) const {
  SliceFlow flow = input;
  // Rate, lead and lag all scale by repeats: lead 2 with repeats 3 gives 6.
  flow.rate = input.rate.times(repeats);
  flow.lead = input.lead * repeats;
  flow.lag = input.lag * repeats;
  return flow;
}

bool SumLayer::push(const std::vector<Tensor<float>>& tensors, const std::vector<BaseLayer<float>*>&) {
  sets.push_back(tensors);
  // The output takes the first slice's shape, and each slice adds at most that many elements, so
  // extra elements of longer slices are dropped.
  output.ensureShape(tensors.front().shape);
  output.setToZero();
  float* out = output.getWritableValues();
  for (const Tensor<float>& t : tensors)
    vo::add(out, t.getValues(), out, std::min(t.getElementCount(), output.getElementCount()));
  return pushToConsumers(output);
}

namespace {
template <typename Kind>
LayerRegistry::Factory factoryOf() {
  return [](const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type) {
    return std::shared_ptr<BaseLayer<float>>(std::make_shared<Kind>(layers, stream, version, type));
  };
}
}  // namespace

TestLayerKinds::TestLayerKinds()
    : scale(static_cast<LayerType>(scaleCode), factoryOf<ScaleLayer>()),
      sum(static_cast<LayerType>(sumCode), factoryOf<SumLayer>()) {}

ModelFileWriter::Layer& addScaleLayer(ModelFileWriter& writer, const std::string& name,
                                      const std::string& input, float gain, int repeats, int latency) {
  return writer.beginLayer(name, TestLayerKinds::scaleCode)
      .inputName(input)
      .tensor({1}, {gain})
      .int8(repeats)
      .int8(latency);
}

ModelFileWriter::Layer& addLookahead(ModelFileWriter& writer, const std::string& name,
                                     const std::string& input, float gain, int features) {
  return writer.beginLayer(name, static_cast<int>(LayerType::selfAttention))
      .inputName(input)
      .tensor({1, 1}, {gain})
      .tensor({features, 1}, std::vector<float>(static_cast<std::size_t>(features), 0.0f))
      .int8(1)          // lookahead
      .tensor({}, {});  // no time filter
}

ModelFileWriter::Layer& addSumLayer(ModelFileWriter& writer, const std::string& name,
                                    const std::vector<std::string>& inputs) {
  return writer.beginLayer(name, TestLayerKinds::sumCode).inputNames(inputs);
}

}  // namespace orvan::test
