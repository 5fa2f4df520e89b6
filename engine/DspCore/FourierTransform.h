#pragma once
// FourierTransform: unscaled FFTs of every channel of a signal, over the
// platform's power-of-two plans (platform/Fft.h).
//
//   forwardReal:    N samples -> N/2 + 1 bins (DC .. Nyquist; bins 0 and N/2 get imaginary 0)
//   inverseReal:    B bins -> N = 2 (B - 1) samples (imaginary parts of bins 0 and N/2 ignored)
//   forwardComplex, inverseComplex: N values -> N values, natural order
//
// Neither direction scales: forward then inverse multiplies by N, and callers
// apply any 1/N themselves.
//
// The object holds the set-up (plan) for one length and one kind, real or
// complex, and builds it lazily: a transform rebuilds it when the kind or the
// length differs from what it holds. A forward and an inverse real transform of
// the same frame length share one set-up; switching kind or length rebuilds on
// every switch. In steady state the out-parameter forms allocate nothing and
// the by-value forms only their result.
//
// Throws std::invalid_argument naming the length when a transform length is
// not a power of two, and when an out-parameter has fewer channels or samples
// than the result needs. Out-parameters are detached (ensureUnique) before they
// are written. A signal without channels transforms nothing and leaves the
// set-up alone. One thread at a time per object.

#include <cstdint>
#include <memory>

#include "DspCore/Signal.h"
#include "platform/Fft.h"

namespace orvan {

class FourierTransform {
 public:
  FourierTransform() = default;
  ~FourierTransform();
  FourierTransform(const FourierTransform&) = delete;
  FourierTransform& operator=(const FourierTransform&) = delete;

  // Releases the set-up: no plan, size 0.
  void free();
  // Builds the set-up for `size` points of the given kind (real or complex).
  void allocate(int size, bool real);

  void forwardReal(const Signal32& in, ComplexSignal32& out);
  ComplexSignal32 forwardReal(const Signal32& in);
  void inverseReal(const ComplexSignal32& in, Signal32& out);
  Signal32 inverseReal(const ComplexSignal32& in);
  void forwardComplex(const ComplexSignal32& in, ComplexSignal32& out);
  ComplexSignal32 forwardComplex(const ComplexSignal32& in);
  void inverseComplex(const ComplexSignal32& in, ComplexSignal32& out);
  ComplexSignal32 inverseComplex(const ComplexSignal32& in);

  // Length of the current set-up; 0 when there is none.
  int getSize() const { return size; }
  // log2 of that length.
  int getOrder() const { return order; }
  bool hasRealSetUp() const { return realSpec != nullptr; }
  bool hasComplexSetUp() const { return complexSpec != nullptr; }

 private:
  // The body of every transform: rebuilds the set-up when it is not `plan` of
  // `length` points, checks that out holds outSamples per channel of in, then
  // runs `step` of the plan on each channel.
  template <typename Plan, typename In, typename Out>
  void transformChannels(std::unique_ptr<Plan>& plan,
                         void (Plan::*step)(const typename In::SampleType*, typename Out::SampleType*),
                         const In& in, Out& out, int length, int outSamples);

  // At most one of the two is set.
  std::unique_ptr<platform::ComplexFftPlan> complexSpec;
  std::unique_ptr<platform::RealFftPlan> realSpec;
  std::int32_t size = 0;
  std::int32_t order = 0;
};

}  // namespace orvan
