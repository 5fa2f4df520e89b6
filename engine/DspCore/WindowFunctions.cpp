#include "DspCore/WindowFunctions.h"

#include <cmath>

namespace orvan {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds a numChannels x length signal: fillFirst(channel0) writes channel 0,
// the other channels are copies of it.
template <typename Fill>
Signal32 makeWindow(int numChannels, int length, Fill fillFirst) {
  Signal32 window(numChannels, length);
  if (window.getNumChannels() < 1 || window.getNumSamples() < 1) return window;
  fillFirst(window.getWritableChannel(0));
  for (int c = 1; c < window.getNumChannels(); ++c) {
    vo::copy(window.getChannel(0), window.getWritableChannel(c), window.getNumSamples());
  }
  return window;
}

// A window given sample by sample: value(i) in double, stored as float.
template <typename Value>
Signal32 makeWindowFromSamples(int numChannels, int length, Value value) {
  return makeWindow(numChannels, length, [&](float* w) {
    for (int i = 0; i < length; ++i) w[i] = static_cast<float>(value(i));
  });
}

// The cosine shapes share their phase: x = (i + 0.5) * (2 pi / N), the step
// computed once so every shape sees the same x.
template <typename Shape>
Signal32 makeCosineWindow(int numChannels, int length, Shape shape) {
  const double step = 2.0 * kPi / length;
  return makeWindowFromSamples(numChannels, length, [&](int i) { return shape((i + 0.5) * step); });
}

double hann(double x) { return 0.5 - 0.5 * std::cos(x); }

}  // namespace

Signal32 WindowFunctions::generateHannWindow(int numChannels, int length) {
  return makeCosineWindow(numChannels, length, hann);
}

Signal32 WindowFunctions::generateSqrtHannWindow(int numChannels, int length) {
  // The root of the double Hann value, not of its float rounding.
  return makeCosineWindow(numChannels, length, [](double x) { return std::sqrt(hann(x)); });
}

Signal32 WindowFunctions::generateHammingWindow(int numChannels, int length) {
  return makeCosineWindow(numChannels, length, [](double x) { return 0.54 - 0.46 * std::cos(x); });
}

Signal32 WindowFunctions::generateBlackmanWindow(int numChannels, int length) {
  return makeCosineWindow(numChannels, length, [](double x) {
    return 0.3635819 - 0.4891775 * std::cos(x) + 0.1365995 * std::cos(x + x) - 0.0106411 * std::cos(3.0 * x);
  });
}

Signal32 WindowFunctions::generateFlatTopWindow(int numChannels, int length) {
  return makeCosineWindow(numChannels, length, [](double x) {
    return 0.21557895 - 0.41663158 * std::cos(x) + 0.277263158 * std::cos(x + x) -
           0.083578947 * std::cos(3.0 * x) + 0.006947368 * std::cos(4.0 * x);
  });
}

Signal32 WindowFunctions::generateVorbisWindow(int numChannels, int length) {
  const double step = kPi / length;
  return makeWindowFromSamples(numChannels, length, [&](int i) {
    const double s = std::sin((i + 0.5) * step);
    return std::sin(s * s * (kPi / 2.0));
  });
}

Signal32 WindowFunctions::generateGaussianWindow(int numChannels, int length, float sigma) {
  const double half = length * 0.5;
  const double d = sigma * half;
  return makeWindowFromSamples(numChannels, length, [&](int i) {
    const double t = (i - half) / d;
    return std::exp(-0.5 * t * t);
  });
}

Signal32 WindowFunctions::generateDolphChebyshevWindow(int numChannels, int length, float attenuation) {
  const double a = attenuation;
  const int order = length - 1;  // degree of the Chebyshev polynomial
  const int half = order / 2;
  const double x0 = std::cosh(std::acosh(a) * (1.0 / order));

  // Chebyshev polynomial of degree `order` at t; t is positive here.
  const auto chebyshev = [&](double t) {
    return std::fabs(t) <= 1.0 ? std::cos(order * std::acos(t)) : std::cosh(order * std::acosh(t));
  };

  return makeWindow(numChannels, length, [&](float* w) {
    for (int i = 0; i <= half; ++i) {
      const int k = i - half;
      double value = a;
      if (order > 1) {
        double sum = 0.0;
        for (int j = 1; j <= half; ++j) {
          const double t = std::cos(kPi * j / length) * x0;
          sum += chebyshev(t) * std::cos(2.0 * kPi * k * j / length);
        }
        value = a + (sum + sum);
      }
      w[i] = static_cast<float>(value);
      w[length - 1 - i] = static_cast<float>(value);
    }
  });
}

}  // namespace orvan
