/*
 * Runs channel-by-channel FFTs through platform plans. allocate builds a real or a complex plan
 * for a power-of-two length and records its size and log2 order. transformChannels rebuilds the
 * plan when the length changes, checks the output, then applies one plan step per channel. Each
 * transform has an out-parameter form and a form that returns a freshly sized signal. allocate
 * frees both plans, so alternating real and complex calls rebuild the plan every time.
 */
#include "DspCore/FourierTransform.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "DspCore/MathEx.h"

namespace orvan {

namespace {

// The out-parameter forms write straight into `out`; one that is too small
// would be written past its end.
template <typename Out>
void checkOutput(const Out& out, int numChannels, int numSamples) {
  // Only outputs that are too small are refused; extra channels of a larger output are left as
  // they were.
  if (out.getNumChannels() < numChannels || out.getNumSamples() < numSamples) {
    throw std::invalid_argument("FourierTransform: output of " + std::to_string(out.getNumChannels()) +
                                " x " + std::to_string(out.getNumSamples()) + " cannot hold " +
                                std::to_string(numChannels) + " x " + std::to_string(numSamples));
  }
}

}  // namespace

FourierTransform::~FourierTransform() { free(); }

void FourierTransform::free() {
  // Both plans are dropped and size is zeroed, so the next transform of either kind builds a new
  // plan.
  complexSpec.reset();
  realSpec.reset();
  size = 0;
  order = 0;
}

void FourierTransform::allocate(int length, bool real) {
  free();
  // The check runs after free(), so a rejected length leaves no plan and size 0.
  if (!platform::isPowerOfTwo(length)) {
    throw std::invalid_argument("FourierTransform: length " + std::to_string(length) +
                                " is not a power of two");
  }
  if (real) {
    realSpec = std::make_unique<platform::RealFftPlan>(length);
  } else {
    complexSpec = std::make_unique<platform::ComplexFftPlan>(length);
  }
  size = length;
  // order is the base-2 logarithm of the length, for example 10 for 1024.
  order = MathEx::log2(length);
}

template <typename Plan, typename In, typename Out>
void FourierTransform::transformChannels(std::unique_ptr<Plan>& plan,
                                         void (Plan::*step)(const typename In::SampleType*,
                                                            typename Out::SampleType*),
                                         const In& in, Out& out, int length, int outSamples) {
  // Empty input returns before any plan is built or the output is checked, so out stays unchanged.
  if (in.getNumChannels() == 0) return;
  // The plan kind follows the member passed in. A missing plan or a new length calls allocate,
  // which throws for lengths that are not a power of two.
  if (!plan || size != length) allocate(length, std::is_same_v<Plan, platform::RealFftPlan>);
  checkOutput(out, in.getNumChannels(), outSamples);
  // Each input channel is transformed into the output channel at the same index.
  for (int c = 0; c < in.getNumChannels(); ++c) ((*plan).*step)(in.getChannel(c), out.getWritableChannel(c));
}

void FourierTransform::forwardReal(const Signal32& in, ComplexSignal32& out) {
  const int n = in.getNumSamples();
  // A real forward transform of n samples gives n / 2 + 1 bins, so 1024 samples yield 513.
  transformChannels(realSpec, &platform::RealFftPlan::forward, in, out, n, n / 2 + 1);
}

ComplexSignal32 FourierTransform::forwardReal(const Signal32& in) {
  // The output is sized exactly as the check demands, so this form never fails the size check.
  ComplexSignal32 out(in.getNumChannels(), in.getNumSamples() / 2 + 1);
  forwardReal(in, out);
  return out;
}

// The length comes from the bin count: B bins are the half spectrum of 2 (B - 1)
// samples. A one-point set-up (one bin, too) is not reused: it would write one
// sample into an output of none.
void FourierTransform::inverseReal(const ComplexSignal32& in, Signal32& out) {
  const int n = 2 * in.getNumSamples() - 2;
  transformChannels(realSpec, &platform::RealFftPlan::inverse, in, out, n, n);
}

Signal32 FourierTransform::inverseReal(const ComplexSignal32& in) {
  // Sized from the bin count as in the out-parameter form, so 513 bins give 1024 samples and the
  // size check passes.
  Signal32 out(in.getNumChannels(), 2 * in.getNumSamples() - 2);
  inverseReal(in, out);
  return out;
}

void FourierTransform::forwardComplex(const ComplexSignal32& in, ComplexSignal32& out) {
  const int n = in.getNumSamples();
  // Complex transforms keep the sample count: n complex samples in, n out.
  transformChannels(complexSpec, &platform::ComplexFftPlan::forward, in, out, n, n);
}

ComplexSignal32 FourierTransform::forwardComplex(const ComplexSignal32& in) {
  ComplexSignal32 out(in.getNumChannels(), in.getNumSamples());
  forwardComplex(in, out);
  return out;
}

void FourierTransform::inverseComplex(const ComplexSignal32& in, ComplexSignal32& out) {
  const int n = in.getNumSamples();
  transformChannels(complexSpec, &platform::ComplexFftPlan::inverse, in, out, n, n);
}

ComplexSignal32 FourierTransform::inverseComplex(const ComplexSignal32& in) {
  ComplexSignal32 out(in.getNumChannels(), in.getNumSamples());
  inverseComplex(in, out);
  return out;
}

}  // namespace orvan
