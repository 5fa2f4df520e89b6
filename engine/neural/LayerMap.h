#pragma once
// The layer map: a model's layers by name, owning them. "input" and "output"
// are the fixed names of the two end layers; all other names come from the
// model file. Consumer lists and queue sources point at layers without owning
// them, so the map must outlive every such pointer. Only the float alternative
// is ever stored.

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace orvan {

template <typename T>
class BaseLayer;

using LayerMap = std::map<std::string, std::variant<std::shared_ptr<BaseLayer<float>>,
                                                    std::shared_ptr<BaseLayer<std::complex<float>>>>>;

// The layer named name. Throws std::out_of_range ("map::at") when there is
// none, std::bad_variant_access when the entry holds the other alternative.
template <typename T>
BaseLayer<T>* findLayer(const LayerMap& layers, const std::string& name) {
  return std::get<std::shared_ptr<BaseLayer<T>>>(layers.at(name)).get();
}

}  // namespace orvan
