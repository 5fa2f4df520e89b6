/*
 * Tests Tensor's shape rules, buffer handling and record reading. Copies of a tensor share one
 * buffer. Reshaping alone keeps the sharing, and writers such as setToZero or ensureUnique detach
 * first. ensureShape allocates only when the new element count exceeds the capacity, and it
 * refuses shapes whose count would not fit a buffer of under 2^31 bytes. Records are read from a
 * stream under a format version, and their claimed size is checked against the bytes left before
 * any allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "neural/Tensor.h"
#include "support/AllocationCounter.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace orvan {
namespace {

using test::ByteWriter;

// Values run first, first + 1, … in storage order, so a value names its own index: with first 0,
// getValues()[19] reads back as 19.
Tensor<float> filled(const std::vector<int>& shape, float first) {
  Tensor<float> t(shape);
  float* v = t.getWritableValues();
  for (int i = 0; i < t.getElementCount(); ++i) v[i] = first + static_cast<float>(i);
  return t;
}

TEST(TensorTest, ElementCountAndCapacity) {
  struct Case {
    std::vector<int> shape;
    int count;
  };
  // An empty shape counts 0 elements, not 1, and any 0 dim makes the whole count 0.
  const Case cases[] = {{{}, 0}, {{0, 5, 3}, 0}, {{7}, 7}, {{1, 10, 2}, 20}, {{2, 3, 4, 5}, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    Tensor<float> t(c.shape);
    EXPECT_EQ(t.getElementCount(), c.count);
    EXPECT_EQ(t.getCapacity(), c.count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.getValues()) % 64, 0u);
    t.setToZero();  // writes nothing for a count of 0
  }
  EXPECT_EQ(Tensor<float>().getElementCount(), 0);
  EXPECT_EQ(Tensor<float>().getValues(), nullptr);
}

TEST(TensorTest, ShapesBeyondABufferAreRefused) {
  // 2^29 floats are exactly 2^31 bytes, and 46341 × 46341 = 2147488281 exceeds INT32_MAX, so each
  // shape here fails only once its size is checked.
  const std::vector<int> shapes[] = {
      {1 << 29},          // 2^31 bytes: one byte over
      {65536, 65536, 1},  // the 32-bit product would wrap to 0
      {46341, 46341},     // ... or turn negative
      {3, -1, 2},         // negative dims
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    EXPECT_THROW(Tensor<float>{shape}, std::length_error);
    Tensor<float> t({1, 2});
    EXPECT_THROW(t.ensureShape(shape), std::length_error);
    EXPECT_EQ(t.shape, (std::vector<int>{1, 2}));  // unchanged
  }
  // 2^29 − 1 floats is the largest count accepted. A 0 dim makes even 65536 × 65536 legal, so the
  // zero is seen before the product can wrap.
  EXPECT_EQ(Tensor<float>::countElements({(1 << 29) - 1}), (1 << 29) - 1);
  EXPECT_EQ(Tensor<float>::countElements({65536, 65536, 0}), 0);
}

// With capacity 20, shrinking to 8 elements and growing back to 20 reuse the buffer untouched.
// Growing to 60 allocates a new buffer and leaves the shared old one, still held by `before`, as
// it was.
TEST(TensorTest, EnsureShapeKeepsABufferThatIsLargeEnough) {
  Tensor<float> t = filled({1, 10, 2}, 0.0f);
  const float* buffer = t.getValues();
  t.ensureShape({1, 4, 2});
  EXPECT_EQ(t.getValues(), buffer);
  EXPECT_EQ(t.getElementCount(), 8);
  t.ensureShape({1, 10, 2});
  EXPECT_EQ(t.getValues(), buffer);
  EXPECT_EQ(t.getValues()[19], 19.0f);  // old values are still there

  const Tensor<float> before = t;
  t.ensureShape({1, 30, 2});
  EXPECT_NE(t.getValues(), buffer);
  EXPECT_EQ(t.getCapacity(), 60);
  EXPECT_EQ(before.getValues(), buffer);
  EXPECT_EQ(before.getValues()[19], 19.0f);

  // Even a 0-element shape leaves a non-null data block, unlike a default-constructed tensor.
  Tensor<float> none;
  none.ensureShape({});
  EXPECT_EQ(none.getCapacity(), 0);
  EXPECT_NE(none.data, nullptr);
}

TEST(TensorTest, ReshapingWithinTheBufferTakesNoHeapMemory) {
  // Allocator counting is not always available, so the test skips rather than passes vacuously
  // when it is missing.
  if (!test::AllocationCounter::isAvailable()) GTEST_SKIP() << "this build does not count allocator calls";
  Tensor<float> t({2, 3, 4});
  test::AllocationCounter counter;
  t.ensureShape({2, 3, 4});
  // Every shape here has at most 24 elements, the capacity, so none of them should call the
  // allocator.
  t.ensureShape({1, 3, 4});
  t.ensureShape({2, 2, 6});
  EXPECT_EQ(counter.calls(), 0);
  EXPECT_EQ(t.shape, (std::vector<int>{2, 2, 6}));
  EXPECT_EQ(t.getCapacity(), 24);
}

TEST(TensorTest, WritersDetachSharedBuffers) {
  Tensor<float> a = filled({2, 3}, 1.0f);
  Tensor<float> b = a;
  EXPECT_EQ(a.data, b.data);

  b.ensureShape({3, 2});  // reshaping alone keeps sharing
  EXPECT_EQ(a.data, b.data);
  b.ensureUnique();
  EXPECT_NE(a.data, b.data);
  // ensureUnique copies the values: index 5 still holds 1 + 5.
  EXPECT_EQ(b.getValues()[5], 6.0f);

  Tensor<float> c = a;
  // setToZero detaches before writing, so `a` keeps its 1.
  c.setToZero();
  EXPECT_EQ(c.getValues()[0], 0.0f);
  EXPECT_EQ(a.getValues()[0], 1.0f);

  // `sole` holds a second reference, so a's first ensureUnique must copy, while the second finds
  // a's buffer unshared and does nothing.
  const auto sole = a.data;
  a.ensureUnique();  // still shared with `sole`: detaches
  EXPECT_NE(a.data, sole);
  const auto* alone = a.data.get();
  a.ensureUnique();  // sole owner: nothing happens
  EXPECT_EQ(a.data.get(), alone);

  Tensor<float> empty;
  empty.ensureUnique();
  EXPECT_EQ(empty.data, nullptr);
}

// The marker after the record proves the reader consumed exactly one record, no more and no less.
class TensorRecordTest : public ::testing::Test {
 protected:
  // Reads one record from bytes followed by a marker int32 and checks that the
  // reader stopped exactly at the marker.
  Tensor<float> read(const std::string& bytes, int version) {
    const std::string path = folder.file("t");
    test::writeBytes(path, ByteWriter().raw(bytes).int32(0x5eed).bytes());
    auto stream = test::openForReading(path);
    Tensor<float> t(std::shared_ptr<InputStream>(stream), version);
    std::int32_t marker = 0;
    EXPECT_EQ(stream->read(&marker, 4), 4);
    EXPECT_EQ(marker, 0x5eed);
    return t;
  }
  void expectRefused(const std::string& bytes, int version) {
    const std::string path = folder.file("t");
    test::writeBytes(path, bytes);
    // No marker is written here, because a refused record should throw before the rest of the
    // stream matters.
    EXPECT_ANY_THROW(Tensor<float>(test::openForReading(path), version));
  }
  test::TempFolder folder;
};

TEST_F(TensorRecordTest, Float32WithAndWithoutElementTypeByte) {
  // The three versions must decode to the same tensor, whether or not ByteWriter puts an
  // element-type byte in the record.
  for (int version : {0x1008, 0x1009, 0x100a}) {
    SCOPED_TRACE(version);
    Tensor<float> t =
        read(ByteWriter().tensor({2, 1, 2}, {1.5f, -2.0f, 3.25f, 0.0f}, version).bytes(), version);
    EXPECT_EQ(t.shape, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(t.getValues()[0], 1.5f);
    EXPECT_EQ(t.getValues()[2], 3.25f);
  }
}

TEST_F(TensorRecordTest, Float16ValuesWidenExactly) {
  // Every expected value is exact in float, so the widening is compared with ==, with no
  // tolerance.
  const std::vector<std::uint16_t> halves{0x3C00, 0x0001, 0x8000, 0x7BFF, 0x7C00, 0x7E00, 0xC000, 0x03FF};
  Tensor<float> t = read(ByteWriter().tensorHalf({8}, halves, 0x1009).bytes(), 0x1009);
  const float* v = t.getValues();
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], std::ldexp(1.0f, -24));
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_TRUE(std::signbit(v[2]));
  EXPECT_EQ(v[3], 65504.0f);
  EXPECT_EQ(v[4], 65536.0f);  // a stored infinity reads as 2^16
  EXPECT_EQ(v[5], 98304.0f);  // a stored NaN reads finite
  EXPECT_EQ(v[6], -2.0f);
  EXPECT_EQ(v[7], 1023.0f * std::ldexp(1.0f, -24));
}

TEST_F(TensorRecordTest, EmptyRecordsCarryNoData) {
  // A record with a 0 dim or rank 0 keeps its shape but allocates nothing: data stays null.
  Tensor<float> zeroDim = read(ByteWriter().tensorRecord(1, 3, {2, 0, 5}, "", 0x100a).bytes(), 0x100a);
  EXPECT_EQ(zeroDim.shape, (std::vector<int>{2, 0, 5}));
  EXPECT_EQ(zeroDim.data, nullptr);
  // Huge dims beside a 0 dim: still no elements, and counting them must not overflow.
  Tensor<float> hugeButEmpty =
      read(ByteWriter().tensorRecord(1, 4, {INT32_MAX, INT32_MAX, INT32_MAX, 0}, "", 0x100a).bytes(), 0x100a);
  EXPECT_EQ(hugeButEmpty.getElementCount(), 0);
  EXPECT_EQ(hugeButEmpty.data, nullptr);
  Tensor<float> rank0 = read(ByteWriter().tensorRecord(1, 0, {}, "", 0x1008).bytes(), 0x1008);
  EXPECT_TRUE(rank0.shape.empty());
  EXPECT_EQ(rank0.data, nullptr);
}

TEST_F(TensorRecordTest, MalformedRecordsAreRefused) {
  const std::string fourFloats(16, '\0');
  // Each record gives 16 bytes of data. Among them, the {5} record claims five floats (20 bytes)
  // and the {2, 3} record supplies two dims for a rank of three.
  expectRefused(ByteWriter().tensorRecord(2, 1, {4}, fourFloats, 0x1009).bytes(), 0x1009);  // element type
  expectRefused(ByteWriter().tensorRecord(1, -1, {}, fourFloats, 0x1009).bytes(), 0x1009);  // rank
  expectRefused(ByteWriter().tensorRecord(1, 2, {-2, -2}, fourFloats, 0x1009).bytes(), 0x1009);
  expectRefused(ByteWriter().tensorRecord(1, 1, {5}, fourFloats, 0x1009).bytes(), 0x1009);  // short data
  expectRefused(ByteWriter().tensorRecord(0, 1, {9}, fourFloats, 0x1009).bytes(), 0x1009);
  expectRefused(ByteWriter().tensorRecord(1, 3, {2, 3}, "", 0x1009).bytes(), 0x1009);  // short dims
  expectRefused(ByteWriter().tensorRecord(1, 3, {65536, 65536, 2}, fourFloats, 0x1009).bytes(), 0x1009);
}

// The claimed size is compared with the bytes left before anything is
// allocated: a few bytes can never ask for gigabytes. The data read follows the
// allocation, so a reader that allocated first would also have asked for it.
TEST(TensorRecordSizeTest, HugeClaimsFailBeforeAllocating) {
  // Each record is followed by only the 4 bytes "abcd": the first claims about 2 GiB, and the last
  // claims 8 bytes.
  const std::string records[] = {
      ByteWriter().tensorRecord(1, 1, {(1 << 29) - 1}, "abcd", 0x100a).bytes(),
      ByteWriter().tensorRecord(0, 2, {16384, 32767}, "abcd", 0x100a).bytes(),
      ByteWriter().tensorRecord(1, 1, {2}, "abcd", 0x100a).bytes(),  // one float too few
  };
  for (const std::string& record : records) {
    auto stream = std::make_shared<test::MemoryInputStream>(record);
    EXPECT_THROW(Tensor<float>(stream, 0x100a), std::runtime_error);
    // Header fields are read at most 4 bytes at a time, so a largest read of 4 shows the data
    // read, and the allocation before it, never began.
    EXPECT_LE(stream->largestRead, 4);
  }
}

}  // namespace
}  // namespace orvan
