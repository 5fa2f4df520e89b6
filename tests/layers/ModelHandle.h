#pragma once
// Whole-model tests through the tensor-level C interface: an owning model
// handle and one push that returns the joined result.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "OrvanEngine.h"

namespace orvan::test {

struct ModelDeleter {
  void operator()(void* model) const { orvanDeleteModel(model); }
};
using ModelHandle = std::unique_ptr<void, ModelDeleter>;

struct PushResult {
  std::vector<int> dims;      // empty when nothing reached the output
  std::vector<float> values;  // row-major
};

// Pushes slices [first, first + count) of slice(s), each features x columns
// values, as one tensor [count, features, columns] and reads the result back.
inline PushResult pushSlices(void* model, const std::function<std::vector<float>(int)>& slice, int first,
                             int count, int features, int columns) {
  std::vector<float> values;
  for (int s = first; s < first + count; ++s) {
    const std::vector<float> one = slice(s);
    values.insert(values.end(), one.begin(), one.end());
  }
  const int shape[3] = {count, features, columns};
  orvanAddTensor(model, values.data(), 3, shape);
  PushResult result;
  int dims[3] = {0, 0, 0};
  if (!orvanGetResultTensorShape(model, 3, dims)) return result;
  result.dims.assign(dims, dims + 3);
  result.values.resize(static_cast<std::size_t>(dims[0]) * dims[1] * dims[2]);
  EXPECT_TRUE(orvanGetTensor(model, result.values.data()));
  return result;
}

}  // namespace orvan::test
