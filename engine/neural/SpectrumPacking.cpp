#include "neural/SpectrumPacking.h"

#include <algorithm>
#include <stdexcept>

#include "DspCore/vo.h"

namespace orvan {

namespace {

using Complex = std::complex<float>;

// Packing, one format each. A column of the input tensor is every stride-th
// value from its first row on; rows the spectrum's bins do not reach are 0.

// MagnitudePacking and SplitPacking, one column: four rows per bin below the
// split bin, then one row per bin, its magnitude.
void packSplitColumn(const Complex* x, int bins, const PackingLayout& layout, float* column,
                     std::ptrdiff_t stride, int rows) {
  const int split = std::min(layout.splitBin, bins);
  int b = 0, row = 0;
  for (; b < split && row + 4 <= rows; ++b, row += 4) {
    const float re = x[b].real(), im = x[b].imag();
    column[row * stride] = std::max(re, 0.0f);
    column[(row + 1) * stride] = std::max(im, 0.0f);
    column[(row + 2) * stride] = re > 0.0f ? 0.0f : -re;
    column[(row + 3) * stride] = im > 0.0f ? 0.0f : -im;
  }
  if (b < split && row < rows) {  // the last rows take the first of a bin's four
    const float re = x[b].real(), im = x[b].imag();
    const float four[4] = {std::max(re, 0.0f), std::max(im, 0.0f), re > 0.0f ? 0.0f : -re,
                           im > 0.0f ? 0.0f : -im};
    for (int k = 0; row < rows; ++k, ++row) column[row * stride] = four[k];
  } else if (b == split) {
    const int magnitudes = std::min(bins - b, rows - row);
    for (int i = 0; i < magnitudes; ++i) column[(row + i) * stride] = std::abs(x[b + i]);
    row += magnitudes;
  }
  for (; row < rows; ++row) column[row * stride] = 0.0f;
}

// ComplexPacking, one channel: the real parts in the column at pair[0], the
// imaginary parts beside them, one row per bin.
void packComplexColumns(const Complex* x, int bins, const PackingLayout&, float* pair, std::ptrdiff_t stride,
                        int rows) {
  const int count = std::min(bins, rows);
  for (int row = 0; row < count; ++row) {
    pair[row * stride] = x[row].real();
    pair[row * stride + 1] = x[row].imag();
  }
  for (int row = count; row < rows; ++row) {
    pair[row * stride] = 0.0f;
    pair[row * stride + 1] = 0.0f;
  }
}

// GroupedPacking, one channel: parts side by side as for ComplexPacking, one
// row per bin below the split bin, then one row per group of groupSize bins,
// the sum of each bin's part / groupSize in bin order. A group cut off by the
// spectrum's end keeps the bins it has.
void packGroupedColumns(const Complex* x, int bins, const PackingLayout& layout, float* pair,
                        std::ptrdiff_t stride, int rows) {
  const int splitBin = layout.splitBin, groupSize = layout.groupSize;
  const int direct = std::min({splitBin, bins, rows});
  int row = 0;
  for (; row < direct; ++row) {
    pair[row * stride] = x[row].real();
    pair[row * stride + 1] = x[row].imag();
  }
  if (direct == splitBin) {
    const float scale = static_cast<float>(groupSize);
    for (int b = splitBin; b < bins && row < rows; ++row) {
      const int end = groupSize < bins - b ? b + groupSize : bins;
      float re = 0.0f, im = 0.0f;
      for (; b < end; ++b) {
        re += x[b].real() / scale;
        im += x[b].imag() / scale;
      }
      pair[row * stride] = re;
      pair[row * stride + 1] = im;
    }
  }
  for (; row < rows; ++row) {
    pair[row * stride] = 0.0f;
    pair[row * stride + 1] = 0.0f;
  }
}

// Unpacking, one format each, into the modelled bins of one spectrum channel.
// A slice has rows rows of stride values; the channel reads the column at
// value (and the next one for the complex formats). Rows the slice does not
// have (an output packing whose rows per bin differ from the input side's can
// reach past it) read as 0.

// MagnitudePacking and SplitPacking: (R0 - R2, R1 - R3) from four rows per
// bin below the split bin, (R0, 0) from one row per bin after it.
void unpackSplit(const float* value, std::ptrdiff_t stride, int rows, const PackingLayout& layout, int bins,
                 Complex* out) {
  const auto at = [&](std::int64_t row) { return row < rows ? value[row * stride] : 0.0f; };
  const int split = std::min(layout.splitBin, bins);
  const int whole = std::min(split, rows / 4);  // bins whose four rows the slice has
  int b = 0;
  for (; b < whole; ++b) {
    const float* r = value + 4 * b * stride;
    out[b] = {r[0] - r[2 * stride], r[stride] - r[3 * stride]};
  }
  for (; b < split; ++b) out[b] = {at(4 * b) - at(4 * b + 2), at(4 * b + 1) - at(4 * b + 3)};
  const int count = std::max(0, std::min(bins - b, rows - 4 * split));
  for (int i = 0; i < count; ++i, ++b) out[b] = {value[(4 * split + i) * stride], 0.0f};
  for (; b < bins; ++b) out[b] = {};
}

// ComplexPacking: one row per bin, (R0, R0 beside it).
void unpackComplex(const float* pair, std::ptrdiff_t stride, int rows, const PackingLayout&, int bins,
                   Complex* out) {
  const int count = std::min(bins, rows);
  int b = 0;
  for (; b < count; ++b) out[b] = {pair[b * stride], pair[b * stride + 1]};
  for (; b < bins; ++b) out[b] = {};
}

// GroupedPacking: one row per bin below the split bin, as ComplexPacking;
// then each group's bins move linearly from its row's value toward the next
// row's, which is 0 for a bin whose next group lies beyond the modelled bins
// (numOfBins): bin j of a group of g is v (1 - t) + w t with t = j / g.
void unpackGrouped(const float* pair, std::ptrdiff_t stride, int rows, const PackingLayout& layout, int bins,
                   Complex* out) {
  const int splitBin = layout.splitBin, groupSize = layout.groupSize, numOfBins = layout.numOfBins;
  const auto at = [&](std::int64_t row, int part) { return row < rows ? pair[row * stride + part] : 0.0f; };
  const int split = std::min(splitBin, bins);
  const int direct = std::min(split, rows);
  int b = 0;
  for (; b < direct; ++b) out[b] = {pair[b * stride], pair[b * stride + 1]};
  for (; b < split; ++b) out[b] = {};

  // Groups whose bins all lie below bins, whose next group's bins all lie
  // below numOfBins and whose two rows the slice has take the quick way:
  // one t per position in the group, over all those groups.
  const float scale = static_cast<float>(groupSize);
  const std::int64_t g = groupSize;
  const std::int64_t quick = std::max<std::int64_t>(
      0, std::min({std::int64_t{rows} - split - 1, (std::int64_t{numOfBins} - split) / g - 1,
                   (std::int64_t{bins} - split) / g}));
  for (int j = 0; j < groupSize && quick > 0; ++j) {
    const float t = static_cast<float>(j) / scale;
    const float u = 1.0f - t;
    const float* v = pair + split * stride;
    Complex* o = out + split + j;
    for (std::int64_t r = 0; r < quick; ++r, v += stride, o += g)
      *o = {v[0] * u + v[stride] * t, v[1] * u + v[stride + 1] * t};
  }

  b = static_cast<int>(split + quick * g);
  std::int64_t row = split + quick;
  for (int j = 0; b < bins; ++b) {
    const float t = static_cast<float>(j) / scale;
    const Complex v(at(row, 0), at(row, 1));
    const Complex w = b + g < numOfBins ? Complex(at(row + 1, 0), at(row + 1, 1)) : Complex();
    out[b] = {v.real() * (1.0f - t) + w.real() * t, v.imag() * (1.0f - t) + w.imag() * t};
    if (++j == groupSize) {
      j = 0;
      ++row;
    }
  }
}

// Mask extrapolation for K channels at once: m follows the magnitudes of the
// modelled bins and fills the bins from there to n (the magnitudes are needed
// only when there are such bins). Each channel's m is a chain of dependent
// steps, which bounds its speed: K chains run side by side, and the
// magnitudes are taken a short block at a time just ahead of the chains, so
// that the processor works on the next block while the chains walk this one.
template <int K>
void extrapolateMasks(Complex* const* out, int modelled, int n, bool enabled) {
  constexpr int kBlock = 16;
  float m[K] = {};
  if (enabled && modelled < n) {
    alignas(64) float magnitudes[K][kBlock];
    for (int start = 0; start < modelled; start += kBlock) {
      const int count = std::min(kBlock, modelled - start);
      for (int k = 0; k < K; ++k) checkStatus(platform::magnitude(out[k] + start, magnitudes[k], count));
      for (int b = 0; b < count; ++b)
        for (int k = 0; k < K; ++k) m[k] = m[k] * 0.98f + magnitudes[k][b] * 0.02f;
    }
  }
  for (int b = modelled; b < n; ++b) {
    for (int k = 0; k < K; ++k) {
      out[k][b] = Complex(m[k], 0.0f);
      if (enabled) m[k] = m[k] * 0.98f + m[k] * 0.02f;
    }
  }
}

// Every packing format. SplitHistoryPacking loads but has no loops.
constexpr PackingTraits kFormats[] = {
    {MagnitudePacking, PackingParameters::bins, 1, packSplitColumn, unpackSplit},
    {SplitPacking, PackingParameters::splitBin, 1, packSplitColumn, unpackSplit},
    {ComplexPacking, PackingParameters::bins, 2, packComplexColumns, unpackComplex},
    {SplitHistoryPacking, PackingParameters::splitBinAndHistory, 1, nullptr, nullptr},
    {GroupedPacking, PackingParameters::splitBinAndGroupSize, 2, packGroupedColumns, unpackGrouped},
};

}  // namespace

const PackingTraits* findPackingTraits(int code) {
  for (const PackingTraits& traits : kFormats)
    if (traits.format == code) return &traits;
  return nullptr;
}

Work packingWork(const PackingTraits& traits, const PackingLayout& layout, int rows, int channels) {
  const double stores = static_cast<double>(rows) * traits.columns(channels, 1);
  Work work{0.0, 8.0 * stores, 0.0, static_cast<double>(channels)};
  if (traits.partsInColumns == 1)  // a scalar hypot per bin above the split
    work.functions += 12.0 * channels * std::max(0, layout.numOfBins - layout.splitBin);
  if (traits.hasGroupSize()) work.values += 4.0 * channels * std::max(0, layout.numOfBins);
  return work;
}

Work unpackingWork(const PackingTraits&, const PackingLayout& layout, double channels, double n) {
  const double modelled = std::max(0.0, std::min(n, static_cast<double>(layout.numOfBins)));
  // Every bin a strided read or a step of a chain; the modelled bins'
  // magnitudes when there are bins to extrapolate.
  Work work{0.0, 12.0 * channels * n, 0.0, channels};
  if (modelled < n) work.functions += channels * modelled;
  return work;
}

void packSpectrum(const PackingTraits& traits, const PackingLayout& layout, const ComplexSignal32& spectrum,
                  Tensor<float>& input) {
  const int rows = input.shape[1];
  const int columns = input.shape[2];
  const int bins = spectrum.getNumSamples();
  const int parts = traits.partsInColumns;
  float* values = input.getWritableValues();
  for (int col = 0; col < columns; col += parts)
    traits.packChannel(spectrum.getChannel(col / parts), bins, layout, values + col, columns, rows);
}

void unpackSpectra(const PackingTraits* traits, const PackingLayout& layout, const Tensor<float>& tensor,
                   int n, bool extrapolate, std::vector<ComplexSignal32>& spectra) {
  spectra.clear();
  if (tensor.getElementCount() == 0) return;
  if (tensor.shape.size() != 3) throw std::invalid_argument("Output tensors have three dims");

  const int slices = tensor.shape[0];
  const int rows = tensor.shape[1];
  const int columns = tensor.shape[2];
  const int k = traits ? traits->partsInColumns : 1;
  const int channels = columns / k;
  if (std::int64_t{slices} * channels * n > kMaxUnpackedValues)
    throw std::invalid_argument("Model output unpacks into too many spectra for its bins");
  const int modelled = std::max(0, std::min(n, layout.numOfBins));
  const PackingTraits::UnpackChannel unpack = traits ? traits->unpackChannel : nullptr;
  if (!unpack && modelled > 0) throw std::runtime_error("Unknown packing format");
  constexpr int kChains = 4;  // channels extrapolated side by side

  for (int s = 0; s < slices; ++s) {
    const float* slice = tensor.getValues() + static_cast<std::ptrdiff_t>(s) * rows * columns;
    ComplexSignal32 spectrum(channels, n);
    for (int first = 0; first < channels; first += kChains) {
      const int count = std::min(kChains, channels - first);
      Complex* out[kChains] = {};
      for (int c = 0; c < count; ++c) {
        out[c] = spectrum.getWritableChannel(first + c);
        if (unpack) unpack(slice + (first + c) * k, columns, rows, layout, modelled, out[c]);
      }
      switch (count) {
        case 4:
          extrapolateMasks<4>(out, modelled, n, extrapolate);
          break;
        case 3:
          extrapolateMasks<3>(out, modelled, n, extrapolate);
          break;
        case 2:
          extrapolateMasks<2>(out, modelled, n, extrapolate);
          break;
        default:
          extrapolateMasks<1>(out, modelled, n, extrapolate);
      }
    }
    spectra.push_back(std::move(spectrum));
  }
}

}  // namespace orvan
