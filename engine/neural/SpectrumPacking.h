#pragma once
// Spectrum packing: how one spectrum becomes a model's input tensor and how
// the model's output slices become spectra again. Every rule that depends on
// the packing format lives in one table of traits: which codes are formats,
// which parameters follow a code in the model file, how many columns and rows
// a packed frame takes, and the loops that pack and unpack one channel.
//
// Packed tensors are [slices, rows, columns], row-major. A channel takes one
// column (magnitudes, or the four split rows per bin below the split bin) or
// two side by side (real and imaginary parts). Both sides use the input
// side's numOfBins, splitBin and groupSize. Packing and unpacking are single
// passes over the rows with no temporary buffers; any thread, one model at a
// time.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DspCore/Signal.h"
#include "neural/LayerBounds.h"
#include "neural/Tensor.h"

namespace orvan {

// The packing format codes of the model file.
enum PackingFormat : std::int32_t {
  // SplitPacking without a split bin; as an output format it is unpacked by
  // SplitPacking's rule with the input side's split bin.
  MagnitudePacking = 1,
  SplitPacking = 2,
  ComplexPacking = 4,
  SplitHistoryPacking = 5,  // loads, but the frame step cannot pack it
  GroupedPacking = 6,
};

// The bins a packing covers, from the input side of the model file.
struct PackingLayout {
  int numOfBins = 0;  // bins 0 to numOfBins - 1 are packed
  int splitBin = 0;   // first bin of the upper part (split and grouped formats)
  int groupSize = 1;  // bins per row above splitBin (grouped format)
};

// The parameters that follow a format's code in the model file.
enum class PackingParameters {
  bins,                  // int16 numOfBins
  splitBin,              // int16 splitBin, int16 count (numOfBins = splitBin + count)
  splitBinAndGroupSize,  // the same, then int8 groupSize
  splitBinAndHistory,    // the same as splitBin, then int16 history frames, int16 unused
};

struct PackingTraits {
  using Complex = std::complex<float>;
  // Fills the rows rows of one channel's columns (first, and first + 1 for
  // two parts; rows stride values apart) from bins values of x; rows the bins
  // do not reach are 0.
  using PackChannel = void (*)(const Complex* x, int bins, const PackingLayout& layout, float* first,
                               std::ptrdiff_t stride, int rows);
  // The first bins values of one channel from a slice of rows rows, its
  // columns starting at first; rows the slice does not have read as 0.
  using UnpackChannel = void (*)(const float* first, std::ptrdiff_t stride, int rows,
                                 const PackingLayout& layout, int bins, Complex* out);

  PackingFormat format;
  PackingParameters parameters;
  // Columns per channel: 2 holds the real and imaginary parts side by side,
  // 1 one column per channel and history frame.
  int partsInColumns;
  PackChannel packChannel;      // null where the frame step cannot pack the format
  UnpackChannel unpackChannel;  // null where it cannot unpack it

  bool hasSplitBin() const { return parameters != PackingParameters::bins; }
  bool hasGroupSize() const { return parameters == PackingParameters::splitBinAndGroupSize; }
  bool hasHistoryFrames() const { return parameters == PackingParameters::splitBinAndHistory; }
  // Columns of a packed frame of channels channels.
  int columns(int channels, int historyFrames) const {
    return partsInColumns == 2 ? 2 * channels : channels * historyFrames;
  }
  // Rows of a packed frame (numOfFeatures): one per bin below splitBin and one
  // per group above it when grouped, else four per bin below splitBin (the
  // split rows) and one per bin above it.
  int rows(const PackingLayout& layout) const {
    const int upper = layout.numOfBins - layout.splitBin;
    return hasGroupSize() ? layout.splitBin + upper / layout.groupSize : 4 * layout.splitBin + upper;
  }
};

// The traits of the format with code code; null for a code that names no
// format (0, 3, above 6, negative).
const PackingTraits* findPackingTraits(int code);

// The most complex values that unpacking one tensor may produce (512 MiB).
constexpr std::int64_t kMaxUnpackedValues = std::int64_t{1} << 26;

// Packs the first channels of spectrum into input, whose dims [1, rows,
// columns] are already set (columns from PackingTraits::columns), detaching
// it first. traits must have a packChannel.
void packSpectrum(const PackingTraits& traits, const PackingLayout& layout, const ComplexSignal32& spectrum,
                  Tensor<float>& input);

// What packing a spectrum of channels channels costs (a value's store to a
// column is a strided scalar step; split formats take each upper bin's
// magnitude with the C library's hypot), and what unpacking one slice of
// channels spectra of n bins costs (strided reads, and the mask
// extrapolation's chains over the modelled bins and up to n), for the plans.
Work packingWork(const PackingTraits& traits, const PackingLayout& layout, int rows, int channels);
Work unpackingWork(const PackingTraits& traits, const PackingLayout& layout, double channels, double n);

// Unpacks every slice of tensor ([slices, rows, columns]) into a spectrum of
// n bins and columns / partsInColumns channels, appended to spectra (emptied
// first; its capacity is kept). Bins from layout.numOfBins on carry the mask
// extrapolation (the smoothed magnitude of the bins below when extrapolate is
// set, else 0). traits may be null (a code that names no format). Empty for a
// tensor without elements; a rank other than 3, or more than
// kMaxUnpackedValues values in all, throw std::invalid_argument; a format
// without an unpacking loop throws std::runtime_error("Unknown packing
// format") when there are bins to unpack.
void unpackSpectra(const PackingTraits* traits, const PackingLayout& layout, const Tensor<float>& tensor,
                   int n, bool extrapolate, std::vector<ComplexSignal32>& spectra);

}  // namespace orvan
