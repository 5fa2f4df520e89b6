/*
 * Keeps a map from type code to factory. add fills it once per code while the library loads,
 * create looks a code up and builds the layer, and Override swaps a factory in for a test's scope
 * and puts the earlier one back.
 */
#include "neural/LayerRegistry.h"

#include <map>
#include <stdexcept>
#include <string>

namespace orvan {

namespace {
// Built on first use, so that registrations from any translation unit's static
// initialisers find it ready.
std::map<int, LayerRegistry::Factory>& kinds() {
  static std::map<int, LayerRegistry::Factory> registered;
  return registered;
}
}  // namespace

bool LayerRegistry::add(LayerType type, Factory factory) {
  const int code = static_cast<int>(type);
  // A code is checked against the kinds before the map is touched, so an unnamed code never gets
  // an entry.
  if (!isLayerKind(code)) throw std::logic_error("No layer kind has type code " + std::to_string(code));
  if (!factory || !kinds().emplace(code, std::move(factory)).second)
    throw std::logic_error("Layer type code " + std::to_string(code) + " is registered twice");
  return true;
}

std::shared_ptr<BaseLayer<float>> LayerRegistry::create(int typeCode, const LayerMap& layers,
                                                        const std::shared_ptr<InputStream>& stream,
                                                        int version) {
  const auto kind = kinds().find(typeCode);
  // An unknown code builds nothing and reads nothing from the stream.
  if (kind == kinds().end()) return nullptr;
  return kind->second(layers, stream, version, static_cast<LayerType>(typeCode));
}

LayerRegistry::Override::Override(LayerType type, Factory factory) : type(type) {
  // operator[] creates an empty slot when the code had no factory; previous then stays empty.
  Factory& slot = kinds()[static_cast<int>(type)];
  previous = std::move(slot);
  slot = std::move(factory);
}

LayerRegistry::Override::~Override() {
  // Restores the slot or erases it. Two overrides of one code must end in the reverse order of
  // their creation, or the factory of the first one is left in place.
  if (previous)
    kinds()[static_cast<int>(type)] = std::move(previous);
  else
    kinds().erase(static_cast<int>(type));
}

}  // namespace orvan
