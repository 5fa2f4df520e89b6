// The kernels that do a layer's work in one call (stacked matrices, products
// added to overlapping rows, a row added to every row, ...) on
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

#include "VariantTesting.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

class BlockKernelTest : public VariantTest {};

std::vector<float> uniform(std::size_t size, unsigned seed, float lo, float hi) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> values(lo, hi);
  std::vector<float> v(size);
  for (float& x : v) x = values(random);
  return v;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The stacked matrix multiply-add, with and without a start row, for counts
// past the largest register block (14 rows) and column counts around one and
// two vectors of both widths. Rows of x and dst have gaps after them that
// must stay untouched.
TEST_P(BlockKernelTest, MatrixMultiplyAddSegmentsSumsEveryValueSegmentBySegment) {
  constexpr int kGuard = 40;
  for (int segments : {1, 3}) {
    for (int rows : {1, 5, 40}) {
      for (int columns : {1, 4, 8, 9, 16, 17, 32, 33, 40}) {
        for (int count : {1, 3, 5, 11, 13, 15, 27, 31}) {
          for (bool withStart : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "segments=" << segments << " rows=" << rows << " columns="
                                              << columns << " count=" << count << " start=" << withStart);
            const std::ptrdiff_t xStride = rows + 3, dstStride = columns + 5;
            const unsigned seed = 7u * segments + 31u * rows + 101u * columns + count;
            std::vector<std::vector<float>> xs;
            std::vector<const float*> x;
            for (int s = 0; s < segments; ++s) {
              xs.push_back(uniform(count * xStride + kGuard, seed + s, -4, 4));
              x.push_back(xs.back().data() + 1);
            }
            const std::vector<float> w = uniform(segments * rows * columns + kGuard, seed + 10, -4, 4);
            const std::vector<float> start = uniform(columns, seed + 11, -4, 4);
            const std::vector<float> initial = uniform(count * dstStride + kGuard, seed + 12, -4, 4);

            for (const Variant variant : {Variant::portable, GetParam()}) {
              const bool fused = variant != Variant::portable;
              std::vector<float> expected = initial, actual = initial;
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
  const float* missing[1] = {nullptr};
  EXPECT_EQ(matrixMultiplyAddSegments(missing, 1, 1, 1, w, 2, nullptr, dst, 2, 2), Status::nullPointer);
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 1, 1, 1, w, 2, nullptr, dst, 2, 2), Status::nullPointer);
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 0, 1, 1, w, 2, nullptr, nullptr, 2, 2), Status::nullPointer);
  EXPECT_EQ(dst[0], 1.0f);
  // Nothing to do: no rows of dst, or no columns.
  EXPECT_EQ(matrixMultiplyAddSegments(nullptr, 1, 1, 1, nullptr, 2, nullptr, nullptr, 2, 0), Status::ok);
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
      for (int stride : {columns + 3, (columns + 1) / 2, columns / 4 + 1}) {
        for (int count : {1, 2, 5, 7, 13}) {
          SCOPED_TRACE(::testing::Message() << "rows=" << rows << " columns=" << columns
                                            << " stride=" << stride << " count=" << count);
          const std::ptrdiff_t xStride = rows + 2;
          const unsigned seed = 13u * rows + 101u * columns + 7u * stride + count;
          const std::vector<float> x = uniform(count * xStride + kGuard, seed, -4, 4);
          const std::vector<float> w = uniform(rows * columns + kGuard, seed + 1, -4, 4);
          const std::vector<float> initial =
              uniform((count - 1) * stride + columns + kGuard, seed + 2, -4, 4);
          for (const Variant variant : {Variant::portable, GetParam()}) {
            const bool fused = variant != Variant::portable;
            std::vector<float> expected = initial, actual = initial;
            for (int i = 0; i < count; ++i)
              for (int c = 0; c < columns; ++c) {
                float sum = 0.0f;
                for (int j = 0; j < rows; ++j) {
                  const float a = w[j * columns + c], b = x[i * xStride + j];
                  sum = fused ? std::fma(a, b, sum) : sum + a * b;
                }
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
      const std::vector<float> src = uniform(columns * count + 8, columns, -4, 4);
      const std::vector<float> row = uniform(columns, columns + 1, -4, 4);
      std::vector<float> expected = src, outOfPlace(src.size(), -7.0f), inPlace = src;
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < columns; ++c) expected[i * columns + c] = src[i * columns + c] + row[c];
      ASSERT_EQ(addRow(src.data(), row.data(), outOfPlace.data(), columns, count), Status::ok);
      ASSERT_EQ(addRow(inPlace.data(), row.data(), inPlace.data(), columns, count), Status::ok);
      for (std::size_t j = 0; j < src.size(); ++j) {
        const bool inside = j < std::size_t(columns * count);
        ASSERT_TRUE(sameBits(inside ? expected[j] : -7.0f, outOfPlace[j])) << j;
        ASSERT_TRUE(sameBits(expected[j], inPlace[j])) << j;
      }
    }
  }
  EXPECT_EQ(addRow(nullptr, nullptr, nullptr, 4, 0), Status::ok);
  float one = 1.0f;
  EXPECT_EQ(addRow(&one, nullptr, &one, 1, 1), Status::nullPointer);
}

INSTANTIATE_TEST_SUITE_P(All, BlockKernelTest,
                         ::testing::Values(Variant::portable, Variant::avx2, Variant::avx512),
                         variantTestName);

}  // namespace
}  // namespace orvan::platform
