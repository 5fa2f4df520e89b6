#pragma once
// LayerBounds: what a model's plan asks of each layer before the first frame
// runs: the dims of what it passes on, how often it passes something on, and
// what a slice costs it. Every kind answers from its record and the bounds of
// its inputs alone, so a file's cost is known from its numbers, not from
// running it.
//
// Work is counted in multiply-add equivalents: the plain multiply-adds of a
// kernel's vector lanes (a lane left idle by a short row still costs), plus a
// price for the other steps that cost time without multiplying: values
// streamed through memory, values through a transcendental function, and the
// fixed cost of a kernel call or a push however short. The prices are what
// those steps cost against a multiply-add on the machines the library was
// measured on (the engine bench shows a model of every such shape at its
// bound), so a sum of them tracks CPU time for any mix of steps.

#include <cstdint>
#include <vector>

namespace orvan {

// Upper bounds on the dims [slices, features, columns] of the tensors one push
// carries.
struct DimsBound {
  std::int64_t slices = 0;
  std::int64_t features = 0;
  std::int64_t columns = 0;
  // The product, saturating at 2^62 so that bounds can be added up safely.
  std::int64_t elements() const;
};

// The largest of each dim over bounds (all 0 for none).
DimsBound largest(const std::vector<DimsBound>& bounds);

// Slices a layer passes on per frame pushed into the model, as an exact
// fraction: strides divide and multiply it, and the inputs of a multi-input
// layer must agree on it exactly. 0: the layer never passes anything on.
struct SliceRate {
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;

  // The rate times factor, or over divisor, in lowest terms. A term beyond
  // kMaxTerm throws std::runtime_error: such a layer fires more than a million
  // times a frame, or less than once in a million frames.
  SliceRate times(std::int64_t factor) const;
  SliceRate over(std::int64_t divisor) const;
  bool isZero() const { return numerator == 0; }
  double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
  bool operator==(const SliceRate& other) const {
    return numerator == other.numerator && denominator == other.denominator;
  }
  bool operator!=(const SliceRate& other) const { return !(*this == other); }

  static constexpr std::int64_t kMaxTerm = std::int64_t{1} << 20;
};

// The stream of slices a layer passes on. After n frames pushed into the
// model it has passed on N slices, with
//   rate * n - lag <= N <= rate * n + lead   (and N >= 0),
// and it has passed ticks on (triggerForward) ticks times per frame, on
// average. Both bounds hold from the first frame, so a layer has surely
// delivered once rate * n > lag + 1, and a multi-input layer's queue never
// holds more than its input's lead plus the layer's lag.
struct SliceFlow {
  SliceRate rate;
  double lead = 0.0;
  double lag = 0.0;
  double ticks = 0.0;
};

// The flow of a layer that holds its first `slices` slices back (a warm-up or
// a look-ahead) and passes every later one on as it comes.
SliceFlow heldBack(const SliceFlow& input, double slices);

// Steps of work, before pricing.
struct Work {
  double multiplyAdds = 0.0;  // lanes of multiply-adds (or multiplies, or adds)
  double values = 0.0;        // values read or written by copies, element-wise steps and weights
  double functions = 0.0;     // values through exp, ln, cos, atan2, pow, sqrt or a division
  double calls = 0.0;         // kernel calls, pushes and ticks

  Work& operator+=(const Work& other);
  Work operator*(double factor) const;
  // In multiply-add equivalents.
  double price() const;

  // What the steps other than multiply-adds cost, in multiply-adds.
  static constexpr double kValuePrice = 2.0;
  static constexpr double kFunctionPrice = 8.0;
  static constexpr double kCallPrice = 500.0;
};

Work operator+(Work a, const Work& b);

// A vector kernel works in lanes of up to 16 floats: a row of n values costs
// as many as the lanes it fills, partly or wholly.
double inLanes(std::int64_t n);

// passes passes of a vector kernel over n values, each reading and writing
// every value, with functionsPerValue transcendental steps per value in all.
Work elementWise(std::int64_t n, double passes, double functionsPerValue = 0.0);

// What a layer spends per slice it takes in (on any of its inputs) and per
// slice it passes on. Ticks and the push that hands a slice over are counted
// by the plan.
struct LayerWork {
  Work eachInput;
  Work eachOutput;
};

}  // namespace orvan
