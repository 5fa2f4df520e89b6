#include "DspCore/FourierTransform.h"

#include <stdexcept>
#include <string>

#include "DspCore/MathEx.h"

namespace orvan {

namespace {

// The out-parameter forms write straight into `out`; one that is too small
// would be written past its end.
template <typename Out>
void checkOutput(const Out& out, int numChannels, int numSamples) {
  if (out.getNumChannels() < numChannels || out.getNumSamples() < numSamples) {
    throw std::invalid_argument("FourierTransform: output of " + std::to_string(out.getNumChannels()) +
                                " x " + std::to_string(out.getNumSamples()) + " cannot hold " +
                                std::to_string(numChannels) + " x " + std::to_string(numSamples));
  }
}

}  // namespace

FourierTransform::~FourierTransform() { free(); }

void FourierTransform::free() {
  complexSpec.reset();
  realSpec.reset();
  size = 0;
  order = 0;
}

void FourierTransform::allocate(int length, bool real) {
  free();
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
  order = MathEx::log2(length);
}

void FourierTransform::prepareReal(int length) {
  if (!realSpec || size != length) allocate(length, true);
}

void FourierTransform::prepareComplex(int length) {
  if (!complexSpec || size != length) allocate(length, false);
}

void FourierTransform::forwardReal(const Signal32& in, ComplexSignal32& out) {
  if (in.getNumChannels() == 0) return;
  const int n = in.getNumSamples();
  prepareReal(n);
  checkOutput(out, in.getNumChannels(), n / 2 + 1);
  for (int c = 0; c < in.getNumChannels(); ++c)
    realSpec->forward(in.getChannel(c), out.getWritableChannel(c));
}

ComplexSignal32 FourierTransform::forwardReal(const Signal32& in) {
  ComplexSignal32 out(in.getNumChannels(), in.getNumSamples() / 2 + 1);
  forwardReal(in, out);
  return out;
}

// The length comes from the bin count: B bins are the half spectrum of 2 (B - 1)
// samples. A one-point set-up (one bin, too) is not reused: it would write one
// sample into an output of none.
void FourierTransform::inverseReal(const ComplexSignal32& in, Signal32& out) {
  if (in.getNumChannels() == 0) return;
  const int n = 2 * in.getNumSamples() - 2;
  prepareReal(n);
  checkOutput(out, in.getNumChannels(), n);
  for (int c = 0; c < in.getNumChannels(); ++c)
    realSpec->inverse(in.getChannel(c), out.getWritableChannel(c));
}

Signal32 FourierTransform::inverseReal(const ComplexSignal32& in) {
  Signal32 out(in.getNumChannels(), 2 * in.getNumSamples() - 2);
  inverseReal(in, out);
  return out;
}

void FourierTransform::forwardComplex(const ComplexSignal32& in, ComplexSignal32& out) {
  if (in.getNumChannels() == 0) return;
  prepareComplex(in.getNumSamples());
  checkOutput(out, in.getNumChannels(), in.getNumSamples());
  for (int c = 0; c < in.getNumChannels(); ++c) {
    complexSpec->forward(in.getChannel(c), out.getWritableChannel(c));
  }
}

ComplexSignal32 FourierTransform::forwardComplex(const ComplexSignal32& in) {
  ComplexSignal32 out(in.getNumChannels(), in.getNumSamples());
  forwardComplex(in, out);
  return out;
}

void FourierTransform::inverseComplex(const ComplexSignal32& in, ComplexSignal32& out) {
  if (in.getNumChannels() == 0) return;
  prepareComplex(in.getNumSamples());
  checkOutput(out, in.getNumChannels(), in.getNumSamples());
  for (int c = 0; c < in.getNumChannels(); ++c) {
    complexSpec->inverse(in.getChannel(c), out.getWritableChannel(c));
  }
}

ComplexSignal32 FourierTransform::inverseComplex(const ComplexSignal32& in) {
  ComplexSignal32 out(in.getNumChannels(), in.getNumSamples());
  inverseComplex(in, out);
  return out;
}

}  // namespace orvan
