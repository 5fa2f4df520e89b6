#pragma once
// ModelFileReader: reads a model file into the values of its header and its
// layer graph. Every read is checked (a file that ends early fails wherever it
// ends), every field a sound reader cannot take is refused, and each layer
// record is read and validated whole before the layer is connected to its
// inputs, so a record that fails leaves no pointer to it behind. A read that
// fails throws and leaves nothing allocated. Runs on the caller's thread; it
// allocates freely.

#include <memory>
#include <vector>

#include "DspCore/InputStream.h"
#include "neural/InputLayer.h"
#include "neural/LayerMap.h"
#include "neural/ModelHeader.h"
#include "neural/ModelPlan.h"
#include "neural/OutputLayer.h"

namespace orvan {

template <typename T>
class ModelFileReader {
 public:
  // A model's layer graph: every layer by name ("input" and "output"
  // included) and its two end layers.
  struct Graph {
    LayerMap layers;
    std::shared_ptr<InputLayer<T>> inputLayer;
    std::shared_ptr<OutputLayer<T>> outputLayer;
    ModelPlan plan;  // of the graph, fed frames of the header's packed dims
  };

  // Reads the model file on stream from its start: the header into header
  // (whose groupSize stays as it was unless the file uses GroupedPacking),
  // the graph and its plan, checked against the bounds of GraphChecks.h, into
  // the result,
  // and the graph's latency into header.latencyInFrames. Throws (an exception
  // of the std::exception family) for a file it does not take.
  static Graph read(std::shared_ptr<InputStream> stream, ModelHeader& header);

  // Reads the body of one layer record of the kind typeCode (its name and
  // code already read), whose inputs are found in layers, then connects the
  // complete layer: it joins the consumers of each of its inputs. Null, with
  // nothing read, for a code under which no kind is registered; throws what
  // the kind's reading constructor throws, with nothing connected.
  static std::shared_ptr<BaseLayer<T>> readLayer(int typeCode, const LayerMap& layers,
                                                 const std::shared_ptr<InputStream>& stream, int version);

 private:
  static std::vector<BaseLayer<T>*> readLayers(const std::shared_ptr<InputStream>& stream, int version,
                                               LayerMap& layers);
  // The one place where a layer joins the graph.
  static void connect(BaseLayer<T>& layer);
};

extern template class ModelFileReader<float>;

}  // namespace orvan
