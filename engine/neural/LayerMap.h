#pragma once
// The layer map: a model's layers by name, owning them. "input" and "output"
// are the fixed names of the two end layers; all other names come from the
// model file. Consumer lists, input lists and queue sources point at layers
// without owning them, so the map must outlive every such pointer.

#include <map>
#include <memory>
#include <string>

namespace orvan {

template <typename T>
class BaseLayer;

using LayerMap = std::map<std::string, std::shared_ptr<BaseLayer<float>>>;

// The layer named name. Throws std::out_of_range ("map::at") when there is none.
template <typename T>
BaseLayer<T>* findLayer(const LayerMap& layers, const std::string& name) {
  return layers.at(name).get();
}

}  // namespace orvan
