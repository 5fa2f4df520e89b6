/*
 * Implements the arithmetic a plan uses: saturating element counts, dim maxima, slice rates kept
 * as exact fractions in lowest terms, the flow of a held-back layer, and the pricing of work. Each
 * function is pure and depends only on its arguments.
 */
#include "neural/LayerBounds.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace orvan {

std::int64_t DimsBound::elements() const {
  constexpr std::int64_t kCeiling = std::int64_t{1} << 62;
  std::int64_t product = 1;
  for (std::int64_t dim : {slices, features, columns}) {
    // A dim of zero or less means nothing is carried, so the count is 0 whatever the other dims
    // are.
    if (dim <= 0) return 0;
    // Saturates instead of overflowing: dims 2^40, 2^30 and 1 give 2^62, since 2^40 exceeds 2^62 /
    // 2^30. A product already at the ceiling stays there.
    product = product > kCeiling / dim ? kCeiling : product * dim;
  }
  return product;
}

DimsBound largest(const std::vector<DimsBound>& bounds) {
  // Starts from all zeros, so negative dims clamp to 0 and an empty list gives 0 for every dim.
  DimsBound bound;
  for (const DimsBound& b : bounds) {
    bound.slices = std::max(bound.slices, b.slices);
    bound.features = std::max(bound.features, b.features);
    bound.columns = std::max(bound.columns, b.columns);
  }
  return bound;
}

namespace {

SliceRate reduced(std::int64_t numerator, std::int64_t denominator) {
  // Every zero rate becomes 0/1, so isZero and operator== agree for all zero rates.
  if (numerator == 0) return {0, 1};
  const std::int64_t divisor = std::gcd(numerator, denominator);
  numerator /= divisor;
  denominator /= divisor;
  // Checked after reducing, so a large intermediate term is fine: 3/4 times 2 gives 6/4, which is
  // kept as 3/2.
  if (numerator > SliceRate::kMaxTerm || denominator > SliceRate::kMaxTerm)
    throw std::runtime_error("A layer's slice rate is out of range");
  return {numerator, denominator};
}

}  // namespace

// The terms stay below 2^20 and factors below 2^31, so the products fit.
SliceRate SliceRate::times(std::int64_t factor) const { return reduced(numerator * factor, denominator); }
SliceRate SliceRate::over(std::int64_t divisor) const { return reduced(numerator, denominator * divisor); }

SliceFlow heldBack(const SliceFlow& input, double slices) {
  SliceFlow flow = input;
  // The held slices come off the lead first, never below zero. For example, lead 1, lag 0 and 2
  // slices give lead 0 and lag 2.
  flow.lead = std::max(0.0, input.lead - slices);
  flow.lag = input.lag + slices;
  return flow;
}

Work& Work::operator+=(const Work& other) {
  multiplyAdds += other.multiplyAdds;
  values += other.values;
  functions += other.functions;
  calls += other.calls;
  return *this;
}

Work Work::operator*(double factor) const {
  return {multiplyAdds * factor, values * factor, functions * factor, calls * factor};
}

Work operator+(Work a, const Work& b) { return a += b; }

double Work::price() const {
  // For example, 100 multiply-adds, 10 values, 2 functions and 1 call price at 100 + 20 + 16 + 500
  // = 636.
  return multiplyAdds + kValuePrice * values + kFunctionPrice * functions + kCallPrice * calls;
}

double inLanes(std::int64_t n) {
  constexpr std::int64_t kLanes = 16;
  // Rounds up to whole lanes: 17 gives 32, 16 gives 16, and zero or less gives 0.
  return n <= 0 ? 0.0 : static_cast<double>((n + kLanes - 1) / kLanes * kLanes);
}

Work elementWise(std::int64_t n, double passes, double functionsPerValue) {
  const double values = n > 0 ? static_cast<double>(n) : 0.0;
  // Each pass reads and writes every value, which counts twice, and is one kernel call. For
  // example, n = 100 and 2 passes give 400 values and 2 calls.
  return {0.0, 2.0 * passes * values, functionsPerValue * values, passes};
}

}  // namespace orvan
