/*
 * Tests the model handle's tensor interface: each test writes a model file with ModelFileWriter
 * into a temporary folder, opens it with orvanCreateModel, pushes rank-3 tensors with
 * orvanAddTensor and reads the result through orvanGetResultTensorShape and orvanGetTensor. The
 * fixture's push helper chains add, shape query and read into one call, and its file counter keeps
 * every model in a test on its own path. The cases cover identity results, slice stacking, empty
 * results, refused shapes, reset behaviour, the info record and creation failures.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "OrvanEngine.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/TestLayers.h"

namespace orvan {
namespace {

using test::addScaleLayer;
using test::addSumLayer;
using test::ModelFileWriter;

// Lets unique_ptr release a model through orvanDeleteModel when a test ends or an assertion
// returns early.
struct HandleDeleter {
  void operator()(void* model) const { orvanDeleteModel(model); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

class ModelInterfaceTest : public ::testing::Test {
 protected:
  // Writes the model to m0.model, m1.model and so on, so that several models in one test never
  // overwrite each other, then opens it. A null handle is recorded as a failure but still
  // returned.
  Handle create(const ModelFileWriter& writer) {
    const std::string path = folder.file("m" + std::to_string(files++) + ".model");
    writer.write(path);
    Handle model(orvanCreateModel(path.c_str()));
    EXPECT_NE(model, nullptr);
    return model;
  }
  // Pushes values as one tensor of shape and returns the result's values.
  static std::vector<float> push(void* model, const std::vector<int>& shape,
                                 const std::vector<float>& values) {
    orvanAddTensor(model, values.data(), static_cast<int>(shape.size()), shape.data());
    int dims[3] = {0, 0, 0};
    // When the shape query fails, an empty vector comes back and no data is read.
    if (!orvanGetResultTensorShape(model, 3, dims)) return {};
    // The element count is the product of the three dims, so [1, 4, 2] gives 8. A [0, 0, 0] result
    // gives 0, and the read is then skipped because orvanGetTensor returns false on an empty
    // result.
    std::vector<float> out(static_cast<std::size_t>(dims[0] * dims[1] * dims[2]));
    if (!out.empty()) {
      EXPECT_TRUE(orvanGetTensor(model, out.data()));
    }
    return out;
  }
  static std::vector<int> resultShape(void* model) {
    // Starting at -1 makes any dim the call never wrote show up in the comparison.
    std::vector<int> dims(3, -1);
    EXPECT_TRUE(orvanGetResultTensorShape(model, 3, dims.data()));
    return dims;
  }

  test::TempFolder folder;
  test::TestLayerKinds kinds;
  int files = 0;
};

TEST_F(ModelInterfaceTest, IdentityModelReturnsWhatWasPushed) {
  Handle model = create(ModelFileWriter());
  const std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(push(model.get(), {1, 4, 2}, values), values);
  EXPECT_EQ(resultShape(model.get()), (std::vector<int>{1, 4, 2}));

  std::vector<float> again(8, 0.0f);
  // Reading does not consume the result: a second read returns the same eight values.
  EXPECT_TRUE(orvanGetTensor(model.get(), again.data()));  // read twice, same values
  EXPECT_EQ(again, values);

  int two[2] = {-1, -1};
  // A two-entry buffer is too small for a rank-3 result, so the call fails and leaves both entries
  // as they were.
  EXPECT_FALSE(orvanGetResultTensorShape(model.get(), 2, two));
  EXPECT_EQ(two[0], -1);
  EXPECT_EQ(two[1], -1);

  EXPECT_EQ(push(model.get(), {2, 1, 2}, {1, 2, 3, 4}), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(resultShape(model.get()), (std::vector<int>{2, 1, 2}));
}

TEST_F(ModelInterfaceTest, SlicesFromOnePushAreStacked) {
  ModelFileWriter w;
  addScaleLayer(w, "twice", "input", 3.0f, 2);
  Handle model = create(w.output("twice"));
  // One slice {1, 2} of shape [1, 2, 1] comes back as two stacked slices scaled by 3, giving shape
  // [2, 2, 1] and values {3, 6, 3, 6}.
  EXPECT_EQ(push(model.get(), {1, 2, 1}, {1, 2}), (std::vector<float>{3, 6, 3, 6}));
  EXPECT_EQ(resultShape(model.get()), (std::vector<int>{2, 2, 1}));
}

TEST_F(ModelInterfaceTest, APushThatProducesNothingLeavesAnEmptyResult) {
  ModelFileWriter w;
  addLookahead(w, "hold", "input", 1.0f);  // its first push passes nothing on
  Handle model = create(w.output("hold"));
  const float one = 1.0f;
  const int shape[3] = {1, 1, 1};
  orvanAddTensor(model.get(), &one, 3, shape);

  float data = -1.0f;
  EXPECT_FALSE(orvanGetTensor(model.get(), &data));
  EXPECT_EQ(data, -1.0f);
  int dims[3] = {-1, -1, -1};
  // On an empty result, a zero-length buffer succeeds, while a three-entry buffer fails and leaves
  // dims untouched.
  EXPECT_TRUE(orvanGetResultTensorShape(model.get(), 0, dims));
  EXPECT_FALSE(orvanGetResultTensorShape(model.get(), 3, dims));
  EXPECT_EQ(dims[0], -1);

  // A tensor of no dims goes through the graph, comes back as [0, 0, 0] and
  // replaces the previous result.
  Handle identity = create(ModelFileWriter());
  EXPECT_EQ(push(identity.get(), {1, 1, 1}, {1}), std::vector<float>{1});
  orvanAddTensor(identity.get(), nullptr, 0, nullptr);
  EXPECT_EQ(resultShape(identity.get()), (std::vector<int>{0, 0, 0}));
  EXPECT_FALSE(orvanGetTensor(identity.get(), &data));
}

TEST_F(ModelInterfaceTest, PushesOfOtherRanksAreRefused) {
  Handle model = create(ModelFileWriter());
  const float values[16] = {};
  const int shape[4] = {1, 2, 2, 2};
  for (int numDims : {1, 2, 4}) {
    SCOPED_TRACE(numDims);
    EXPECT_THROW(orvanAddTensor(model.get(), values, numDims, shape), std::invalid_argument);
  }
  const int negative[3] = {1, -2, 2};
  EXPECT_THROW(orvanAddTensor(model.get(), values, 3, negative), std::invalid_argument);
  // A negative rank throws length_error, not invalid_argument. So does 65536 × 65536 × 2, which is
  // 2^33 elements.
  EXPECT_THROW(orvanAddTensor(model.get(), values, -1, shape), std::length_error);
  const int huge[3] = {65536, 65536, 2};
  EXPECT_THROW(orvanAddTensor(model.get(), values, 3, huge), std::length_error);
}

// Slices without values cost the host nothing to pass but a multi-input layer
// queues each one and a normalisation measures each one.
TEST_F(ModelInterfaceTest, ManySlicesWithoutValuesAreRefused) {
  ModelFileWriter w;
  w.beginLayer("join", 9).inputNames({"input"});
  w.beginLayer("level", 23).inputName("join").float32(0.5f).float32(0.5f).float32(1e-3f);
  Handle model = create(w.output("level"));
  for (const std::vector<int>& shape :
       {std::vector<int>{INT32_MAX, 0, 1}, {INT32_MAX, 1, 0}, {65537, 0, 0}}) {
    EXPECT_THROW(orvanAddTensor(model.get(), nullptr, 3, shape.data()), std::invalid_argument);
  }
  // Exactly 65536 empty slices are accepted and come back with the shape unchanged.
  const int most[3] = {65536, 3, 0};
  orvanAddTensor(model.get(), nullptr, 3, most);
  EXPECT_EQ(resultShape(model.get()), (std::vector<int>{65536, 3, 0}));
  EXPECT_EQ(push(model.get(), {2, 1, 1}, {1.0f, 2.0f}).size(), 2u);  // values: any number of slices
}

TEST_F(ModelInterfaceTest, ResetMakesTheNextPushLikeTheFirst) {
  // b looks a frame ahead, so sum(a, b) adds an older frame of a to the
  // newest of b until the queues are cleared.
  ModelFileWriter w;
  addScaleLayer(w, "a", "input", 1.0f, 1);
  addLookahead(w, "b", "input", 10.0f);
  addSumLayer(w, "sum", {"a", "b"});
  Handle model = create(w.output("sum"));
  orvanResetModelState(model.get());  // right after creation: changes nothing
  // Trace: push 1 gives nothing while b holds its frame. Push 2 gives 1 + 10·2 = 21, and push 3
  // gives 2 + 10·3 = 32.
  EXPECT_EQ(push(model.get(), {1, 1, 1}, {1}), std::vector<float>{});
  EXPECT_EQ(push(model.get(), {1, 1, 1}, {2}), std::vector<float>{21});
  EXPECT_EQ(push(model.get(), {1, 1, 1}, {3}), std::vector<float>{32});
  orvanResetModelState(model.get());
  float kept = 0.0f;
  EXPECT_TRUE(orvanGetTensor(model.get(), &kept));  // the result survives a reset
  EXPECT_EQ(kept, 32.0f);
  // After the reset the queues start over: 3 gives nothing again, then 3 + 10·4 = 43.
  EXPECT_EQ(push(model.get(), {1, 1, 1}, {3}), std::vector<float>{});
  EXPECT_EQ(push(model.get(), {1, 1, 1}, {4}), std::vector<float>{43});
}

TEST_F(ModelInterfaceTest, InfoRecordHoldsTheModelsOwnValues) {
  ModelFileWriter w;
  w.sampleRate(22050.0).inputChannels(3).fftSize(1024).windowSize(900).hopSize(256);
  // The layer's last argument, 4, is what surfaces as latencyInFrames below.
  addScaleLayer(w, "late", "input", 1.0f, 1, 4);
  Handle model = create(w.output("late"));
  OrvanModelInfo info;
  // Filling the record with 0xab exposes any byte the call leaves unwritten. The bytes at offsets
  // 28 to 31 must come out zero.
  std::memset(&info, 0xab, sizeof info);
  orvanGetProcessorInfo(model.get(), &info);
  EXPECT_EQ(info.sampleRate, 22050.0);
  EXPECT_EQ(info.numOfChannels, 3);
  EXPECT_EQ(info.fftSize, 1024);
  EXPECT_EQ(info.windowSize, 900);
  EXPECT_EQ(info.hopSize, 256);
  EXPECT_EQ(info.latencyInFrames, 4);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&info);
  for (int i = 28; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(ModelInterfaceTest, CreationFailures) {
  EXPECT_EQ(orvanCreateModel(folder.file("missing.model").c_str()), nullptr);
  const std::string bad = folder.file("bad.model");
  const std::string full = ModelFileWriter().bytes();
  // A file one byte short of a valid model must fail to open and return null. A null path throws
  // logic_error instead, and deleting a null handle must not fail.
  test::writeBytes(bad, full.substr(0, full.size() - 1));
  EXPECT_EQ(orvanCreateModel(bad.c_str()), nullptr);
  EXPECT_THROW(orvanCreateModel(nullptr), std::logic_error);
  orvanDeleteModel(nullptr);
}

}  // namespace
}  // namespace orvan
