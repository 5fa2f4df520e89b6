// The kernels that do a layer's work in one call (stacked matrices, products
// added to overlapping rows, rows of a tensor, one-pass activations) on
// every variant this CPU runs: each value against a scalar loop in the order
// the kernel documents, fused on the vector paths and unfused on the portable
// one, with row counts around every register block and guard values that
// must come back untouched.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/KernelTable.h"
#include "platform/Kernels.h"
#include "support/VariantTesting.h"

namespace orvan::platform {
namespace {

using test::FloatModes;
using test::VariantTest;
using test::variantTestName;

// Each instance gets one Variant from GetParam() and checks it against Variant::portable, bit for
// bit, with the reference loop rounding the way that path does.
class BlockKernelTest : public VariantTest {};

// A fixed seed gives the same values on every run with the same standard library, so a failing
// case can be rerun as it is.
std::vector<float> uniform(std::size_t size, unsigned seed, float lo, float hi) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> values(lo, hi);
  std::vector<float> v(size);
  for (float& x : v) x = values(random);
  return v;
}

// Compares representations rather than values, so +0 and -0 differ and a NaN matches only the same
// bits; a different rounding order or a lost sign of zero fails here.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A filter over several arrays with one weight per tap and column: each
// value's sum from +0, taps in ascending order.
TEST_P(BlockKernelTest, TapSumsAddTheTapsInOrder) {
  // With taps = 0 the reference adds nothing to its +0 start, so every value in the rows must come
  // back as +0.
  for (int taps : {0, 1, 4, 9}) {
    // 16 and 32 columns end on a multiple of 16, while 7 and 33 leave a partial block before or
    // after the whole ones.
    for (int columns : {1, 7, 16, 32, 33}) {
      for (int rows : {1, 5}) {
        SCOPED_TRACE(::testing::Message() << "taps=" << taps << " columns=" << columns << " rows=" << rows);
        std::vector<std::vector<float>> arrays;
        std::vector<const float*> x;
        for (int k = 0; k < taps; ++k) {
          // Each tap's array holds rows × columns values, row after row, and the seed depends on
          // the tap so that no two arrays are alike.
          arrays.push_back(uniform(rows * columns, 7 * k + columns, -4, 4));
          x.push_back(arrays.back().data());
        }
        // The weights are laid out tap by tap, so the weight for tap k and column c is w[k *
        // columns + c].
        const std::vector<float> w = uniform(taps * columns + 1, rows, -2, 2);
        for (const Variant variant : {Variant::portable, GetParam()}) {
          const bool fused = variant != Variant::portable;
          // Both buffers start at -7, including 4 values past rows × columns, so any write past
          // the last row shows up as a mismatch.
          std::vector<float> expected(rows * columns + 4, -7.0f), actual = expected;
          for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
              float d = 0.0f;
              for (int k = 0; k < taps; ++k) {
                const float a = w[k * columns + c], b = x[k][r * columns + c];
                // The vector paths are held to a single rounding per tap (fma), and the portable
                // path to a rounded product and then a rounded sum. With 3 taps the sum becomes
                // ((0 + t0) + t1) + t2, in that order and no other.
                d = fused ? std::fma(a, b, d) : d + a * b;
              }
              expected[r * columns + c] = d;
            }
          // forceVariant switches the kernels for the whole process. Asserting on it stops the
          // test from comparing a variant that this machine did not accept.
          ASSERT_TRUE(forceVariant(variant));
          ASSERT_EQ(tapSums(x.data(), w.data(), taps, columns, rows, actual.data()), Status::ok);
          for (std::size_t j = 0; j < actual.size(); ++j)
            ASSERT_TRUE(sameBits(expected[j], actual[j])) << variantName(variant) << " at " << j;
        }
      }
    }
  }
}

// Inputs of every kind an activation meets: ordinary values on both sides of
// the clamps and of 0, and the special ones.
std::vector<float> activationInputs(std::size_t size, unsigned seed) {
  // ±10 are the bounds the sigmoid steps below clamp to, and ±1e-40 are subnormal, so they test
  // the flush mode.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            INFINITY,
                            -INFINITY,
                            0.0f,
                            -0.0f,
                            1e-40f,
                            -1e-40f,
                            -10.0f,
                            10.0f,
                            -88.0f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
  std::vector<float> x = uniform(size, seed, -30, 30);
  // Every fifth value cycles through the 12 specials: i = 0 gets NaN, i = 5 gets INFINITY, i = 55
  // gets -max and i = 60 wraps back to NaN.
  for (std::size_t i = 0; i < size; i += 5) x[i] = specials[(i / 5) % std::size(specials)];
  return x;
}

// Any NaN matches any NaN, whatever its sign or payload; every other value must match bit for bit.
bool sameValue(float a, float b) { return (std::isnan(a) && std::isnan(b)) || sameBits(a, b); }

// The stacked matrix multiply-add, with and without a start row, for counts
// past the largest register block (14 rows) and column counts around one and
// two vectors of both widths. Rows of x and dst have gaps after them that
// must stay untouched.
TEST_P(BlockKernelTest, MatrixMultiplyAddSegmentsSumsEveryValueSegmentBySegment) {
  // Each buffer has 40 extra values after the last row. Reads past the data stay inside the
  // allocation, and writes past the data change values that are compared.
  constexpr int kGuard = 40;
  for (int segments : {1, 3}) {
    for (int rows : {1, 5, 40}) {
      for (int columns : {1, 3, 4, 7, 8, 9, 16, 17, 32, 33, 40}) {
        // 27 and 31 exceed two 14-row blocks by 27 - 28 = -1 and 31 - 28 = 3, so a full block and
        // a remainder come after other whole blocks.
        for (int count : {1, 3, 5, 11, 13, 15, 27, 31}) {
          for (bool withStart : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "segments=" << segments << " rows=" << rows << " columns="
                                              << columns << " count=" << count << " start=" << withStart);
            // Each x row is followed by 3 values the kernel must not read, and each dst row by 5
            // values it must not write. Those 5 keep their initial values and are compared with
            // everything else.
            const std::ptrdiff_t xStride = rows + 3, dstStride = columns + 5;
            const unsigned seed = 7u * segments + 31u * rows + 101u * columns + count;
            std::vector<std::vector<float>> xs;
            std::vector<const float*> x;
            for (int s = 0; s < segments; ++s) {
              xs.push_back(uniform(count * xStride + kGuard, seed + s, -4, 4));
              // Starting one value into the allocation means the rows do not begin where the
              // vector's storage begins.
              x.push_back(xs.back().data() + 1);
            }
            // The segments' weight matrices lie one after another: the weight for segment s, row j
            // and column c is at (s * rows + j) * columns + c.
            const std::vector<float> w = uniform(segments * rows * columns + kGuard, seed + 10, -4, 4);
            const std::vector<float> start = uniform(columns, seed + 11, -4, 4);
            const std::vector<float> initial = uniform(count * dstStride + kGuard, seed + 12, -4, 4);

            for (const Variant variant : {Variant::portable, GetParam()}) {
              const bool fused = variant != Variant::portable;
              std::vector<float> expected = initial, actual = initial;
              // With a start row, each value is first replaced by start[c]. Without one, it builds
              // on what dst already holds. The terms then come segment by segment and row by row,
              // in ascending order.
              for (int i = 0; i < count; ++i)
                for (int c = 0; c < columns; ++c) {
                  float& d = expected[i * dstStride + c];
                  if (withStart) d = start[c];
                  for (int s = 0; s < segments; ++s)
                    for (int j = 0; j < rows; ++j) {
                      const float a = w[(s * rows + j) * columns + c], b = x[s][i * xStride + j];
                      d = fused ? std::fma(a, b, d) : d + a * b;
                    }
                }
              ASSERT_TRUE(forceVariant(variant));
              // Passing nullptr as the start row selects the variant that adds onto dst.
              ASSERT_EQ(matrixMultiplyAddSegments(x.data(), segments, xStride, rows, w.data(), columns,
                                                  withStart ? start.data() : nullptr, actual.data(),
                                                  dstStride, count),
                        Status::ok);
              for (std::size_t j = 0; j < actual.size(); ++j)
                ASSERT_TRUE(sameBits(expected[j], actual[j]))
                    << variantName(variant) << " at " << j << ": " << expected[j] << " vs " << actual[j];
            }
          }
        }
      }
    }
  }
}

TEST_P(BlockKernelTest, MatrixMultiplyAddSegmentsChecksItsArguments) {
  float dst[4] = {1, 2, 3, 4};
  const float w[4] = {1, 1, 1, 1}, start[2] = {9, 8};
  // A segment list whose single entry is null is rejected, even though the list itself is not
  // null.
  const float* missing[1] = {nullptr};
  EXPECT_EQ(matrixMultiplyAddSegments(missing, 1, 1, 1, w, 2, nullptr, dst, 2, 2), Status::nullPointer);
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 1, 1, 1, w, 2, nullptr, dst, 2, 2), Status::nullPointer);
  // With no segments there is nothing to read, but a null dst with 2 rows of 2 columns is still
  // rejected.
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 0, 1, 1, w, 2, nullptr, nullptr, 2, 2), Status::nullPointer);
  // The rejected calls above leave dst as it was.
  EXPECT_EQ(dst[0], 1.0f);
  // Nothing to do: no rows of dst, or no columns.
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 1, 1, 1, nullptr, 2, nullptr, nullptr, 2, 0), Status::ok);
  // With no columns, nulls everywhere are accepted too.
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 1, 1, 1, nullptr, 0, nullptr, nullptr, 2, 2), Status::ok);
  // No terms: the rows only take the start.
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 0, 1, 1, nullptr, 2, start, dst, 2, 2), Status::ok);
  EXPECT_EQ(std::vector<float>(dst, dst + 4), (std::vector<float>{9, 8, 9, 8}));
}

// Products of rows added to dst rows that may overlap, as a transposed
// convolution's responses do: every value takes the rows' sums in ascending
// row order, each sum formed from +0 before it is added.
TEST_P(BlockKernelTest, AddMatrixProductsAddsEverySumRowByRow) {
  constexpr int kGuard = 40;
  for (int rows : {1, 5, 32}) {
    for (int columns : {1, 8, 9, 16, 17, 33, 64, 128}) {
      // For columns = 8 the strides are 11 (a gap of 3), 4 and 3. The last two make each dst row
      // overlap the next one. For columns = 1 they are 4, 1 and 1.
      for (int stride : {columns + 3, (columns + 1) / 2, columns / 4 + 1}) {
        for (int count : {1, 2, 5, 7, 13}) {
          SCOPED_TRACE(::testing::Message() << "rows=" << rows << " columns=" << columns
                                            << " stride=" << stride << " count=" << count);
          // Each x row has 2 unread values after it.
          const std::ptrdiff_t xStride = rows + 2;
          const unsigned seed = 13u * rows + 101u * columns + 7u * stride + count;
          const std::vector<float> x = uniform(count * xStride + kGuard, seed, -4, 4);
          const std::vector<float> w = uniform(rows * columns + kGuard, seed + 1, -4, 4);
          // The buffer covers the start of the last row, (count - 1) × stride, plus one full row
          // and the guard.
          const std::vector<float> initial =
              uniform((count - 1) * stride + columns + kGuard, seed + 2, -4, 4);
          for (const Variant variant : {Variant::portable, GetParam()}) {
            const bool fused = variant != Variant::portable;
            std::vector<float> expected = initial, actual = initial;
            // Rows go in ascending i. Where rows overlap, a value receives the earlier row's sum
            // first: with columns = 8 and stride = 4, dst[4..7] takes row 0's sum and then row
            // 1's.
            for (int i = 0; i < count; ++i)
              for (int c = 0; c < columns; ++c) {
                float sum = 0.0f;
                for (int j = 0; j < rows; ++j) {
                  const float a = w[j * columns + c], b = x[i * xStride + j];
                  sum = fused ? std::fma(a, b, sum) : sum + a * b;
                }
                // The sum is finished from +0 and then added in one more rounding. Folding dst
                // into the fma chain would give different bits.
                expected[i * stride + c] = expected[i * stride + c] + sum;
              }
            ASSERT_TRUE(forceVariant(variant));
            ASSERT_EQ(
                addMatrixProducts(x.data(), xStride, w.data(), rows, columns, actual.data(), stride, count),
                Status::ok);
            for (std::size_t j = 0; j < actual.size(); ++j)
              ASSERT_TRUE(sameBits(expected[j], actual[j]))
                  << variantName(variant) << " at " << j << ": " << expected[j] << " vs " << actual[j];
          }
        }
      }
    }
  }
}

TEST_P(BlockKernelTest, AddRowAddsTheSameRowToEveryRow) {
  for (int columns : {1, 7, 16, 33}) {
    for (int count : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << "columns=" << columns << " count=" << count);
      // src has 8 values past columns × count.
      const std::vector<float> src = uniform(columns * count + 8, columns, -4, 4);
      const std::vector<float> row = uniform(columns, columns + 1, -4, 4);
      // outOfPlace starts at -7, so the values after the last row must stay -7. inPlace checks the
      // call where dst is the same buffer as src.
      std::vector<float> expected = src, outOfPlace(src.size(), -7.0f), inPlace = src;
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < columns; ++c) expected[i * columns + c] = src[i * columns + c] + row[c];
      ASSERT_EQ(addRow(src.data(), row.data(), outOfPlace.data(), columns, count), Status::ok);
      ASSERT_EQ(addRow(inPlace.data(), row.data(), inPlace.data(), columns, count), Status::ok);
      for (std::size_t j = 0; j < src.size(); ++j) {
        const bool inside = j < std::size_t(columns * count);
        ASSERT_TRUE(sameBits(inside ? expected[j] : -7.0f, outOfPlace[j])) << j;
        // In place, the 8 trailing values must still equal src, which is what expected holds
        // there.
        ASSERT_TRUE(sameBits(expected[j], inPlace[j])) << j;
      }
    }
  }
  // A count of 0 is accepted even with every pointer null.
  EXPECT_EQ(addRow(nullptr, nullptr, nullptr, 4, 0), Status::ok);
  float one = 1.0f;
  // A null row with 1 row to process is rejected.
  EXPECT_EQ(addRow(&one, nullptr, &one, 1, 1), Status::nullPointer);
}

// A matrix per column, as a dense layer has: every value takes its terms in
// ascending j, for row counts around the 4-row blocks and column counts
// around the vector widths.
TEST_P(BlockKernelTest, MultiplyAddRowsSumsEveryValueInRowOrder) {
  // 6 rows fill one 4-row block and leave 2. 64 rows are 16 whole blocks.
  for (int rows : {1, 6, 64}) {
    for (int columns : {1, 8, 9, 16, 32, 33}) {
      for (int count : {1, 3, 4, 7}) {
        SCOPED_TRACE(::testing::Message() << "rows=" << rows << " columns=" << columns << " count=" << count);
        const unsigned seed = 3u * rows + 17u * columns + count;
        // a is one rows × columns matrix shared by every output row. b holds a separate rows ×
        // columns matrix for each output row i.
        const std::vector<float> a = uniform(rows * columns, seed, -4, 4);
        const std::vector<float> b = uniform(count * rows * columns, seed + 1, -4, 4);
        // 8 values past count × columns must keep their initial values.
        const std::vector<float> initial = uniform(count * columns + 8, seed + 2, -4, 4);
        for (const Variant variant : {Variant::portable, GetParam()}) {
          const bool fused = variant != Variant::portable;
          std::vector<float> expected = initial, actual = initial;
          for (int i = 0; i < count; ++i)
            for (int c = 0; c < columns; ++c) {
              // Each value builds on its initial dst content, and its terms come in ascending j.
              float& d = expected[i * columns + c];
              for (int j = 0; j < rows; ++j) {
                const float x = a[j * columns + c], y = b[(i * rows + j) * columns + c];
                d = fused ? std::fma(x, y, d) : d + x * y;
              }
            }
          ASSERT_TRUE(forceVariant(variant));
          ASSERT_EQ(multiplyAddRows(a.data(), rows, b.data(), columns, actual.data(), count), Status::ok);
          for (std::size_t j = 0; j < actual.size(); ++j)
            ASSERT_TRUE(sameBits(expected[j], actual[j])) << variantName(variant) << " at " << j;
        }
      }
    }
  }
}

// Bands of rows, as a frequency rescale takes them: overlapping, repeated
// and single rows, each band's first product rounded on its own and the
// further ones multiplied and added in order.
TEST_P(BlockKernelTest, WeightedRowSumsTakeEveryBandsRowsInOrder) {
  // The bands (start, length) are (0,3), (2,1), (2,4), (7,3), (1,9) and (9,1). Several overlap,
  // row 2 appears in three of them, two are single rows, and (1,9) and (9,1) reach the last of the
  // 10 source rows.
  const int starts[] = {0, 2, 2, 7, 1, 9};
  const int lengths[] = {3, 1, 4, 3, 9, 1};
  for (int columns : {1, 5, 16, 33}) {
    SCOPED_TRACE(::testing::Message() << "columns=" << columns);
    const std::vector<float> src = uniform(10 * columns, columns, -4, 4);
    std::vector<std::vector<float>> weights;
    std::vector<const float*> pointers;
    for (int r = 0; r < 6; ++r) {
      // Each band has its own weight array with one weight per row.
      weights.push_back(uniform(lengths[r], 50 + r, -2, 2));
      pointers.push_back(weights.back().data());
    }
    for (const Variant variant : {Variant::portable, GetParam()}) {
      const bool fused = variant != Variant::portable;
      // 6 result rows plus 4 guard values of -7.
      std::vector<float> expected(6 * columns + 4, -7.0f), actual = expected;
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < columns; ++c) {
          // The first term is a plain product, not a sum from +0. A product of -0 stays -0 here,
          // where 0 + (-0) would turn it into +0.
          float d = src[starts[r] * columns + c] * weights[r][0];
          for (int k = 1; k < lengths[r]; ++k) {
            const float x = src[(starts[r] + k) * columns + c];
            d = fused ? std::fma(x, weights[r][k], d) : d + x * weights[r][k];
          }
          expected[r * columns + c] = d;
        }
      ASSERT_TRUE(forceVariant(variant));
      ASSERT_EQ(weightedRowSums(src.data(), columns, starts, lengths, pointers.data(), 6, actual.data()),
                Status::ok);
      for (std::size_t j = 0; j < actual.size(); ++j)
        ASSERT_TRUE(sameBits(expected[j], actual[j])) << variantName(variant) << " at " << j;
    }
  }
  const int none[] = {0};
  float x = 1.0f;
  const float* missing[] = {nullptr};
  const float* one[] = {&x};
  // The band's weight pointer is null, and the call reports nullPointer.
  EXPECT_EQ(weightedRowSums(&x, 1, none, lengths, missing, 1, &x), Status::nullPointer);
  // A band of length 0 has no first product, and the call rejects it as sizeError.
  EXPECT_EQ(weightedRowSums(&x, 1, none, none, one, 1, &x), Status::sizeError);
}

TEST_P(BlockKernelTest, CopyRowsMovesEachRowAndNothingElse) {
  for (int columns : {1, 7, 16, 40}) {
    // Rows of src are columns + 2 apart and rows of dst columns + 5 apart. The activation inputs
    // include NaN and subnormals, so the copy must move bits and not values.
    const std::vector<float> src = activationInputs(3 * (columns + 2), columns);
    std::vector<float> dst(3 * (columns + 5), -7.0f);
    // Only the first columns values of each dst row may change; the other 5 must stay -7.
    ASSERT_EQ(copyRows(src.data(), columns + 2, dst.data(), columns + 5, columns, 3), Status::ok);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < columns + 5; ++c)
        ASSERT_TRUE(sameBits(c < columns ? src[r * (columns + 2) + c] : -7.0f, dst[r * (columns + 5) + c]))
            << "columns=" << columns << " row " << r << " column " << c;
  }
}

// The one-pass activations give exactly what the bulk kernels' steps give on
// the same path, in place too, under both floating-point modes.
TEST_P(BlockKernelTest, OnePassActivationsMatchTheirSteps) {
  // Each case pairs a one-pass kernel with the sequence of bulk kernels it must reproduce. The
  // steps leave their result in t and use s as scratch.
  struct Case {
    const char* name;
    Status (*onePass)(const float*, float*, int);
    void (*steps)(const float* x, float* t, float* s, int n);
  };
  const Case cases[] = {
      {"elu", elu,
       [](const float* x, float* t, float* s, int n) {
         // The last step adds s and t into t, so t holds the reference value when the lambda
         // returns.
         thresholdAbove(x, t, 0.0f, 0.0f, n);
         exp(t, s, n);
         constantAdd(s, -1.0f, t, n);
         thresholdBelow(x, s, 0.0f, 0.0f, n);
         add(s, t, t, n);
       }},
      {"sigmoid", sigmoid,
       [](const float* x, float* t, float* s, int n) {
         // The steps clamp first, and the ±10 specials sit exactly on these bounds.
         clamp(x, t, -10.0f, 10.0f, n);
         exp(t, s, n);
         constantAdd(s, 1.0f, t, n);
         divide(s, t, t, n);
       }},
  };
  for (const Case& c : cases) {
    for (bool flush : {true, false}) {
      // The modes apply for the rest of this loop body. Both settings are run, so the subnormal
      // inputs are tested flushed and not flushed.
      FloatModes modes(flush);
      for (int n : {1, 7, 16, 33, 1000}) {
        SCOPED_TRACE(::testing::Message() << c.name << " n=" << n << " flush=" << flush);
        // n + 1 inputs are made but only n are processed, so actual[n] must stay -7.
        const std::vector<float> x = activationInputs(n + 1, n);
        std::vector<float> t(n + 1, -7.0f), s(n + 1), actual(n + 1, -7.0f), inPlace = x;
        c.steps(x.data(), t.data(), s.data(), n);
        ASSERT_EQ(c.onePass(x.data(), actual.data(), n), Status::ok);
        // Passing the same buffer as source and result checks that the kernel reads each value
        // before it writes over it.
        ASSERT_EQ(c.onePass(inPlace.data(), inPlace.data(), n), Status::ok);
        for (int i = 0; i < n; ++i) {
          // NaN results may differ in payload, so sameValue is used here instead of sameBits.
          ASSERT_TRUE(sameValue(t[i], actual[i])) << "x=" << x[i] << ": " << t[i] << " vs " << actual[i];
          ASSERT_TRUE(sameValue(t[i], inPlace[i])) << "x=" << x[i];
        }
        EXPECT_EQ(actual[n], -7.0f);
      }
    }
  }
}

// Row sums of squares as the single-row reduction gives them, and the row
// scaling as the bulk kernels' steps give it, with every optional step.
TEST_P(BlockKernelTest, RowKernelsMatchTheirSingleRowSteps) {
  for (int columns : {1, 3, 16, 32, 45}) {
    for (int rows : {1, 9, 20}) {
      SCOPED_TRACE(::testing::Message() << "columns=" << columns << " rows=" << rows);
      const std::vector<float> x = activationInputs(columns * rows, columns + rows);
      const std::vector<float> w = uniform(columns, 3, -2, 2), b = uniform(columns, 4, -2, 2);
      const std::vector<float> scales = uniform(rows, 5, 0.1f, 3);
      // The extra last entry is a guard that must remain -7.0.
      std::vector<double> sums(rows + 1, -7.0);
      ASSERT_EQ(sumsOfSquares(x.data(), columns, rows, sums.data()), Status::ok);
      for (int r = 0; r < rows; ++r) {
        // Each row's sum must equal exactly the sum that the active table's single-row reduction
        // gives.
        const double one = activeKernels().sumOfSquares(x.data() + r * columns, columns);
        ASSERT_TRUE((std::isnan(one) && std::isnan(sums[r])) || one == sums[r]) << "row " << r;
      }
      EXPECT_EQ(sums[rows], -7.0);
      for (bool scaled : {false, true}) {
        for (bool biased : {false, true}) {
          std::vector<float> expected(x.size()), actual(x.size());
          for (int r = 0; r < rows; ++r) {
            const float* in = x.data() + r * columns;
            float* out = expected.data() + r * columns;
            // With a scale, the reference rounds twice: first the row's scale, then the weights.
            // The bias is added after the weights, with a third rounding.
            if (scaled) {
              constantMultiply(in, scales[r], out, columns);
              multiply(out, w.data(), out, columns);
            } else {
              multiply(in, w.data(), out, columns);
            }
            if (biased) add(out, b.data(), out, columns);
          }
          // A null scale or bias turns that step off.
          ASSERT_EQ(scaleRows(x.data(), scaled ? scales.data() : nullptr, w.data(),
                              biased ? b.data() : nullptr, actual.data(), columns, rows),
                    Status::ok);
          for (std::size_t j = 0; j < x.size(); ++j)
            ASSERT_TRUE(sameValue(expected[j], actual[j]))
                << "scaled=" << scaled << " biased=" << biased << " at " << j;
        }
      }
    }
  }
}

// One instance per variant from everyVariant(), named by variantTestName.
INSTANTIATE_TEST_SUITE_P(All, BlockKernelTest, test::everyVariant(), variantTestName);

}  // namespace
}  // namespace orvan::platform
