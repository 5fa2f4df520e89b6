// The status rules every public kernel keeps, and the error rule vo applies
// to them: n <= 0 does nothing (null pointers included), a null array with
// n > 0 is Status::nullPointer and writes nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "DspCore/vo.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

// Bit i flags the i-th pointer argument, matching the index Arrays::pointer takes. This lets uses,
// nullMask and 1 << which be tested against one another.
enum Uses { kA = 1, kB = 2, kDst = 4 };

// Wraps each kernel behind one signature of untyped pointers and a length, so the tests can null
// any subset of arguments. A lambda ignores the pointers its kernel does not take.
struct StatusCase {
  const char* name;
  int uses;        // which of a, b and dst the kernel takes
  bool reduction;  // dst is a result that must not be null and is 0 for n <= 0
  Status (*run)(void* a, void* b, void* dst, int n);
};

template <typename T>
T* as(void* p) {
  return static_cast<T*>(p);
}

// The constants passed to each kernel only have to be valid; the tests look at status codes and at
// which bytes change, never at computed values.
const StatusCase kCases[] = {
    {"move", kA | kDst, false, [](void* a, void*, void* d, int n) { return move(a, d, n); }},
    {"set", kDst, false, [](void*, void*, void* d, int n) { return set(1.0f, as<float>(d), n); }},
    {"setComplex", kDst, false,
     [](void*, void*, void* d, int n) { return set(cfloat(1, 2), as<cfloat>(d), n); }},
    {"setToZero", kDst, false, [](void*, void*, void* d, int n) { return setToZero(as<float>(d), n); }},
    {"setToZeroComplex", kDst, false,
     [](void*, void*, void* d, int n) { return setToZero(as<cfloat>(d), n); }},
    {"add", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) { return add(as<float>(a), as<float>(b), as<float>(d), n); }},
    {"subtract", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) { return subtract(as<float>(a), as<float>(b), as<float>(d), n); }},
    {"multiply", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) { return multiply(as<float>(a), as<float>(b), as<float>(d), n); }},
    {"divide", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) { return divide(as<float>(a), as<float>(b), as<float>(d), n); }},
    {"constantAdd", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return constantAdd(as<float>(a), 1.0f, as<float>(d), n); }},
    {"constantMultiply", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return constantMultiply(as<float>(a), 2.0f, as<float>(d), n); }},
    {"constantMultiplyAndAdd", kA | kDst, false,
     [](void* a, void*, void* d, int n) {
       return constantMultiplyAndAdd(as<float>(a), 2.0f, as<float>(d), n);
     }},
    {"multiplyAdd", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) {
       return multiplyAdd(as<float>(a), as<float>(b), as<float>(d), n);
     }},
    {"matrixMultiplyAdd", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) {
       // n is both the row count and the number of products, with unit strides. With n = 3 in the
       // null test, x needs 5 floats and w and dst 3 each, all inside the 64-byte arrays.
       return matrixMultiplyAdd(as<float>(a), 1, as<float>(b), n, 1, as<float>(d), 1, n);
     }},
    {"thresholdBelow", kA | kDst, false,
     [](void* a, void*, void* d, int n) {
       return thresholdBelow(as<float>(a), as<float>(d), 0.0f, 0.0f, n);
     }},
    {"thresholdAbove", kA | kDst, false,
     [](void* a, void*, void* d, int n) {
       return thresholdAbove(as<float>(a), as<float>(d), 0.0f, 0.0f, n);
     }},
    {"clamp", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return clamp(as<float>(a), as<float>(d), 0.0f, 1.0f, n); }},
    {"exp", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return exp(as<float>(a), as<float>(d), n); }},
    {"ln", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return ln(as<float>(a), as<float>(d), n); }},
    {"cos", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return cos(as<float>(a), as<float>(d), n); }},
    {"powConstant", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return powConstant(as<float>(a), 0.5f, as<float>(d), n); }},
    {"convertToDouble", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return convert(as<float>(a), as<double>(d), n); }},
    {"convertToFloat", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return convert(as<double>(a), as<float>(d), n); }},
    {"pickStrided", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return pickStrided(as<float>(a), as<float>(d), n, 1); }},
    {"addComplex", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) { return add(as<cfloat>(a), as<cfloat>(b), as<cfloat>(d), n); }},
    {"subtractComplex", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) {
       return subtract(as<cfloat>(a), as<cfloat>(b), as<cfloat>(d), n);
     }},
    {"multiplyComplex", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) {
       return multiply(as<cfloat>(a), as<cfloat>(b), as<cfloat>(d), n);
     }},
    {"multiplyComplexConstant", kA | kDst, false,
     [](void* a, void*, void* d, int n) {
       return constantMultiply(as<cfloat>(a), cfloat(0, 1), as<cfloat>(d), n);
     }},
    {"magnitude", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return magnitude(as<cfloat>(a), as<float>(d), n); }},
    {"phase", kA | kDst, false,
     [](void* a, void*, void* d, int n) { return phase(as<cfloat>(a), as<float>(d), n); }},
    {"polarToCartesian", kA | kB | kDst, false,
     [](void* a, void* b, void* d, int n) {
       return polarToCartesian(as<float>(a), as<float>(b), as<cfloat>(d), n);
     }},
    {"normL2", kA | kDst, true,
     [](void* a, void*, void* d, int n) { return normL2(as<float>(a), n, as<float>(d)); }},
    {"dotProduct", kA | kB | kDst, true,
     [](void* a, void* b, void* d, int n) {
       return dotProduct(as<float>(a), as<float>(b), n, as<float>(d));
     }},
    {"dotProductDouble", kA | kB | kDst, true,
     [](void* a, void* b, void* d, int n) {
       return dotProduct(as<double>(a), as<double>(b), n, as<double>(d));
     }},
};

// Three arrays large enough for 4 complex doubles, filled with a pattern that
// shows any write.
struct Arrays {
  // Each array holds 64 bytes, 16 floats, and starts on a 64-byte boundary.
  alignas(64) unsigned char bytes[3][64];
  Arrays() { std::memset(bytes, 0x5a, sizeof bytes); }
  // When bit which of nullMask is set, that array is replaced by nullptr. Mask 0 passes all three
  // arrays.
  void* pointer(int which, int nullMask) { return (nullMask & (1 << which)) ? nullptr : bytes[which]; }
  bool untouched(int which) const {
    for (unsigned char b : bytes[which])
      if (b != 0x5a) return false;
    return true;
  }
};

// Arrays 0, 1 and 2 always go to a, b and dst in that order, matching the Uses bits.
Status call(const StatusCase& c, Arrays& arrays, int nullMask, int n) {
  return c.run(arrays.pointer(0, nullMask), arrays.pointer(1, nullMask), arrays.pointer(2, nullMask), n);
}

TEST(KernelStatusTest, EmptyLengthsDoNothing) {
  for (const StatusCase& c : kCases) {
    for (int n : {0, -5}) {
      SCOPED_TRACE(::testing::Message() << c.name << " n=" << n);
      Arrays arrays;
      // Null sources are fine when there is nothing to read; a reduction
      // still needs somewhere to put its 0.
      const int nullSources = (kA | kB) & c.uses;
      // The first call nulls every pointer the kernel uses, except a reduction's result. For
      // dotProduct, uses is kA | kB | kDst, so nullSources is kA | kB and dst stays valid. The
      // second call passes all three arrays.
      EXPECT_EQ(call(c, arrays, c.reduction ? nullSources : c.uses, n), Status::ok);
      EXPECT_EQ(call(c, arrays, 0, n), Status::ok);
      // Neither call may read into or write to the source arrays.
      EXPECT_TRUE(arrays.untouched(0));
      EXPECT_TRUE(arrays.untouched(1));
      if (c.reduction) {
        // A float or double zero has all bytes zero, so zeros here in place of the fill show that
        // the reduction stored its 0.
        EXPECT_TRUE(arrays.bytes[2][0] == 0 && arrays.bytes[2][1] == 0 && arrays.bytes[2][3] == 0);
      } else {
        EXPECT_TRUE(arrays.untouched(2));
      }
    }
  }
}

TEST(KernelStatusTest, NullArraysAreReportedAndNothingIsWritten) {
  for (const StatusCase& c : kCases) {
    for (int which : {0, 1, 2}) {
      // Arguments the kernel ignores are skipped, since nulling them is not an error for that
      // kernel.
      if (!(c.uses & (1 << which))) continue;
      SCOPED_TRACE(::testing::Message() << c.name << " null argument " << which);
      Arrays arrays;
      // n = 3 is enough to require every array the kernel uses.
      EXPECT_EQ(call(c, arrays, 1 << which, 3), Status::nullPointer);
      // Every array except the nulled one, used or not, must keep its fill.
      for (int other : {0, 1, 2}) EXPECT_TRUE(other == which || arrays.untouched(other));
    }
  }
}

TEST(KernelStatusTest, PickStridedWantsAPositiveStride) {
  float src[4] = {1, 2, 3, 4}, dst[2] = {0, 0};
  EXPECT_EQ(pickStrided(src, dst, 2, 0), Status::badArgument);
  // With stride 3 and n = 2, src[0] and src[3] are picked, so dst[1] is 4.
  EXPECT_EQ(pickStrided(src, dst, 2, 3), Status::ok);
  EXPECT_EQ(dst[1], 4.0f);
}

// The sizes straddle the 64-byte alignment. Every result, even for 0 bytes, must be a multiple of
// 64 and is handed back to freeAligned.
TEST(KernelStatusTest, AllocationIsAlignedOrThrows) {
  for (std::size_t bytes :
       {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(65), std::size_t(1) << 20}) {
    void* block = allocateAligned(bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << bytes;
    freeAligned(block);
  }
  // Sizes whose rounding up to the alignment would wrap around.
  EXPECT_THROW(allocateAligned(SIZE_MAX), std::bad_alloc);
  // SIZE_MAX - 62 is the smallest size for which adding 63 overflows.
  EXPECT_THROW(allocateAligned(SIZE_MAX - 62), std::bad_alloc);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer aborts on such requests instead of failing them
  // 2^62 does not wrap, but the request cannot be met and must still end in std::bad_alloc.
  EXPECT_THROW(allocateAligned(std::size_t(1) << 62), std::bad_alloc);
#endif
}

// vo turns a failing status into std::runtime_error with the backend's name.
TEST(KernelStatusTest, VoThrowsTheBackendsErrorMessage) {
  // The exact text is built from kBackendName and statusText, and the last check pins it to a
  // literal.
  const std::string message = std::string(kBackendName) + " exception: " + statusText(Status::nullPointer);
  float x[4] = {1, 2, 3, 4};
  // Fails if the operation returns normally. An exception of another type leaves the lambda, and
  // GoogleTest reports it as a failure of the test.
  const auto expectError = [&](auto operation) {
    try {
      operation();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  };
  // Each call passes null in a different argument position with n = 4, so each must fail with
  // nullPointer.
  expectError([&] { vo::add(nullptr, x, x, 4); });
  expectError([&] { vo::constantMultiplyAndAdd(x, 2.0f, nullptr, 4); });
  expectError([&] { vo::calcRms(nullptr, 4); });
  expectError([&] { vo::copy<float>(x, nullptr, 4); });
  // With n <= 0 no array is needed: exp with n = 0 returns normally, and calcRms with n = -1
  // returns 0.
  EXPECT_NO_THROW(vo::exp(nullptr, nullptr, 0));
  EXPECT_EQ(vo::calcRms(nullptr, -1), 0.0f);
  EXPECT_EQ(message, "Orvan Vector Library exception: Null pointer error");
}

}  // namespace
}  // namespace orvan::platform
