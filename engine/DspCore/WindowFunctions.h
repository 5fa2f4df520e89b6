#pragma once
// WindowFunctions: generators of analysis and synthesis windows.
//
// Each generator returns a new Signal32 of numChannels x length samples whose
// channels all hold the same window. The maths is done in double and every
// sample is rounded to float once. The cosine shapes and the Vorbis shape are
// evaluated at the half-sample positions i + 0.5 (x = (i + 0.5) * 2 pi / N), so
// they are symmetric and never touch their edges: the first Hann sample of
// length 4 is 0.1464466, not 0. The Gaussian is centred on N/2 and uses the
// sample index itself; the Dolph-Chebyshev window is built from mirrored pairs
// and is not normalised.
//
// The order of operations inside each formula is part of the contract: it
// fixes the last bits of the float results.
//
// numChannels below 1 gives a signal without channels and a negative length a
// signal without samples. Arguments are otherwise not checked: sigma 0 or an
// attenuation below 1 give the NaNs and zeros that IEEE arithmetic gives.
// Stateless; any thread.

#include "DspCore/Signal.h"

namespace orvan {

class WindowFunctions {
 public:
  static Signal32 generateHannWindow(int numChannels, int length);      // 0.5 - 0.5 cos x
  static Signal32 generateSqrtHannWindow(int numChannels, int length);  // sqrt(0.5 - 0.5 cos x)
  static Signal32 generateHammingWindow(int numChannels, int length);   // 0.54 - 0.46 cos x
  // 0.3635819 - 0.4891775 cos x + 0.1365995 cos 2x - 0.0106411 cos 3x
  static Signal32 generateBlackmanWindow(int numChannels, int length);
  // Five-term flat-top; its end samples are slightly negative.
  static Signal32 generateFlatTopWindow(int numChannels, int length);
  // sin(pi/2 * sin^2((i + 0.5) pi / N))
  static Signal32 generateVorbisWindow(int numChannels, int length);
  // exp(-0.5 ((i - N/2) / (sigma N/2))^2); sigma is a fraction of half the length.
  static Signal32 generateGaussianWindow(int numChannels, int length, float sigma);
  // attenuation: main-lobe to side-lobe amplitude ratio as a linear factor (>= 1).
  static Signal32 generateDolphChebyshevWindow(int numChannels, int length, float attenuation);
};

}  // namespace orvan
