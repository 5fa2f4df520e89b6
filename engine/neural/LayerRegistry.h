#pragma once
// LayerRegistry: the layer kinds that model files can name, by type code.
// To add a kind, give it a constructor (const LayerMap&, const std::shared_ptr<InputStream>&,
// int version, LayerType) that reads its record body, and register it once in its .cpp:
//   ORVAN_REGISTER_LAYER(ReLULayer<float>, LayerType::relu);
//
// Until a code is registered, a record with it fails the load like an unknown
// code. Registration happens while the library loads; lookups may then run on
// any number of threads.

#include <functional>
#include <memory>

#include "neural/BaseLayer.h"

namespace orvan {

class LayerRegistry {
 public:
  // Builds a kind from its record body; the layer map holds the earlier records.
  using Factory = std::function<std::shared_ptr<BaseLayer<float>>(
      const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type)>;

  // Registers the kind of code type. A code that names no kind, or one that is
  // already taken, throws std::logic_error. Returns true, to initialise a static.
  static bool add(LayerType type, Factory factory);
  // The kind registered for typeCode built from stream; null when there is none.
  static std::shared_ptr<BaseLayer<float>> create(int typeCode, const LayerMap& layers,
                                                  const std::shared_ptr<InputStream>& stream, int version);

  // For tests: stands a kind in for whatever code type has while it lives.
  class Override {
   public:
    Override(LayerType type, Factory factory);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    LayerType type;
    Factory previous;
  };
};

#define ORVAN_LAYER_REGISTRAR_NAME2(line) orvanLayerRegistered##line
#define ORVAN_LAYER_REGISTRAR_NAME(line) ORVAN_LAYER_REGISTRAR_NAME2(line)
#define ORVAN_REGISTER_LAYER(Kind, layerType)                                                               \
  [[maybe_unused]] static const bool ORVAN_LAYER_REGISTRAR_NAME(__LINE__) = ::orvan::LayerRegistry::add(    \
      layerType,                                                                                            \
      [](const ::orvan::LayerMap& layers, const std::shared_ptr<::orvan::InputStream>& stream, int version, \
         ::orvan::LayerType type) -> std::shared_ptr<::orvan::BaseLayer<float>> {                           \
        return std::make_shared<Kind>(layers, stream, version, type);                                       \
      })

}  // namespace orvan
