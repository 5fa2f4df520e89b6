#pragma once
// Layer type codes as model files write them. 1 is the output layer, which
// only the output record describes; 2 to 23 name the layer kinds, with gaps.

namespace orvan {

enum class LayerType : int {
  input = 0,  // no record: the graph's source
  output = 1,
  conv = 2,
  transposedConv = 3,
  relu = 4,
  elu = 5,
  sigmoid = 6,
  norm = 7,
  concat = 9,
  leakyRelu = 12,
  dense = 14,
  separableChannelConv = 15,
  preNorm = 16,
  softplus = 17,
  arithmetic = 18,
  selfAttention = 19,
  hardSigmoid = 20,
  frequencyRescale = 22,
  arPreNorm = 23,
};

// True for the codes 2 to 23 that name a layer kind (not 8, 10, 11, 13, 21).
constexpr bool isLayerKind(int code) {
  return code >= 2 && code <= 23 && code != 8 && code != 10 && code != 11 && code != 13 && code != 21;
}

}  // namespace orvan
