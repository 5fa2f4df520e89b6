#pragma once
// A consumer for tests of layers that pace their output (strided and
// transposed convolutions, warm-ups): it keeps what is pushed to it, notes
// pushes and ticks in arrival order, and answers pushes and latency queries as
// told.
//
//   ConsumerProbe probe;                 // accepts every push
//   layer->consumers.push_back(&probe);
//   ... push ...
//   EXPECT_EQ(probe.events, "tpt");      // tick, push, tick

#include <string>
#include <vector>

#include "neural/BaseLayer.h"

namespace orvan::test {

class ConsumerProbe : public BaseLayer<float> {
 public:
  explicit ConsumerProbe(bool accepts = true) : BaseLayer<float>(LayerType::output), accepts(accepts) {}

  bool push(const Tensor<float>& tensor, BaseLayer<float>*) override {
    events += 'p';
    received.push_back(tensor);
    return accepts;
  }
  void triggerForward() override { events += 't'; }
  int measureLatency(int rate) override {
    askedRates.push_back(rate);
    return latency;
  }

  bool accepts;
  int latency = 0;                      // the answer to every latency query
  std::string events;                   // 'p' per push, 't' per tick
  std::vector<Tensor<float>> received;  // copies sharing the pushed buffers
  std::vector<int> askedRates;
};

}  // namespace orvan::test
