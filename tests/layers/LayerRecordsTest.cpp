// Reading the record bodies of the activation, normalisation, dense,
// frequency-rescale, concat and arithmetic kinds: each code builds its kind,
// and a record cut short anywhere, or one the kind cannot run, fails without
// leaving the half-built layer among its input's consumers.

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "LayerHarness.h"
#include "neural/layers/ActivationLayers.h"
#include "neural/layers/CombineLayers.h"
#include "neural/layers/DenseLayers.h"
#include "neural/layers/NormalisationLayers.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::LayerHarness;

// One row of the table: the name shown in failure traces, the type code handed to the harness's
// read, a predicate on the built layer's dynamic type, and a body that must parse in full.
struct KindRecord {
  const char* name;
  int typeCode;
  std::function<bool(BaseLayer<float>*)> isKind;
  ByteWriter body;  // well-formed, at LayerHarness::kVersion
};

// The predicate is true only when the layer's dynamic type is Kind or derives from it; a null
// layer gives nullptr from dynamic_cast and so false.
template <typename Kind>
std::function<bool(BaseLayer<float>*)> kindIs() {
  return [](BaseLayer<float>* layer) { return dynamic_cast<Kind*>(layer) != nullptr; };
}

// Most bodies open with the name "input" of the harness's input layer, then the kind's own fields.
// Concat and Arithmetic instead open with an int16 count of input names, and Arithmetic ends with
// an int8. The table is rebuilt on every call, so each test starts from unused writers.
std::vector<KindRecord> wellFormedRecords() {
  const int v = LayerHarness::kVersion;
  // A new writer for each row, so one row's chained appends never reach another row.
  const auto single = [] { return ByteWriter().string("input"); };
  return {
      {"ReLU", 4, kindIs<ReLULayer<float>>(), single()},
      {"ELU", 5, kindIs<ELULayer<float>>(), single()},
      {"Sigmoid", 6, kindIs<SigmoidLayer<float>>(), single()},
      {"LeakyReLU", 12, kindIs<LeakyReLULayer<float>>(), single().float32(0.1f)},
      {"Softplus", 17, kindIs<SoftplusLayer<float>>(), single()},
      {"HardSigmoid", 20, kindIs<HardSigmoidLayer<float>>(), single()},
      {"Norm", 7, kindIs<NormLayer<float>>(), single().int8(1).tensor({2}, {1, 2}, v).tensor({2}, {0, 1}, v)},
      {"PreNorm", 16, kindIs<PreNormLayer<float>>(), single().tensor({2}, {0.5f, 0.5f}, v)},
      {"ARPreNorm", 23, kindIs<ARPreNormLayer<float>>(), single().float32(0.1f).float32(0.9f).float32(1e-3f)},
      {"Dense", 14, kindIs<DenseLayer<float>>(), single().tensor({1, 1, 1}, {2}, v).tensor({1, 1}, {1}, v)},
      {"FrequencyRescale", 22, kindIs<FrequencyRescaleLayer<float>>(),
       single().int16(2).int16(0).tensor({2}, {0.5f, 0.5f}, v).int16(1).tensor({1}, {1}, v)},
      {"Concat", 9, kindIs<ConcatLayer<float>>(), ByteWriter().int16(1).string("input")},
      {"Arithmetic", 18, kindIs<ArithmeticLayer<float>>(), ByteWriter().int16(1).string("input").int8(2)},
  };
}

// For every code the layer must be of its kind, carry that code as its type, and add no latency at
// rate 1.
TEST(LayerRecordsTest, EveryCodeBuildsItsKindFromItsRecord) {
  for (const KindRecord& record : wellFormedRecords()) {
    SCOPED_TRACE(record.name);
    LayerHarness h;
    auto layer = h.read(record.typeCode, record.body);
    EXPECT_TRUE(record.isKind(layer.get()));
    EXPECT_EQ(static_cast<int>(layer->type), record.typeCode);
    // Comparing with a one-element list checks two things at once: the layer registered with its
    // input, and it registered only once.
    EXPECT_EQ(h.input->consumers, (std::list<BaseLayer<float>*>{layer.get()}));
    EXPECT_EQ(layer->measureLatency(1), 0);
  }
}

// Every proper prefix of a well-formed body, from the empty one up to one byte short, must throw.
// The full body is left out because the first test covers it.
TEST(LayerRecordsTest, ARecordCutShortAnywhereFailsAndLeavesItsInputAlone) {
  for (const KindRecord& record : wellFormedRecords()) {
    const std::string& bytes = record.body.bytes();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(std::string(record.name) + " cut at " + std::to_string(length));
      LayerHarness h;
      EXPECT_ANY_THROW(h.read(record.typeCode, ByteWriter().raw(bytes.substr(0, length))));
      // A refused record must leave no pointer to the discarded layer in its input's consumer
      // list.
      EXPECT_TRUE(h.input->consumers.empty());
    }
  }
}

// Each body here parses as far as its fields go but describes a layer that cannot run. The cases
// cover a Norm mode other than 0 or 1, and PreNorm weights or FrequencyRescale bands with no dims,
// a zero length or no values. Further cases are negative counts or starts, dims whose product is 0
// but whose partial products overflow int, and a Dense tensor claiming far more values than the 16
// bytes that follow. The last two are an input name no layer has yet, and one input named twice.
TEST(LayerRecordsTest, RecordsTheKindsCannotRunAreRefused) {
  const int v = LayerHarness::kVersion;
  const auto single = [] { return ByteWriter().string("input"); };
  // Passed to tensorRecord as the payload where the dims imply no values, or where the record must
  // fail before any values would be read.
  const std::string noData;  // a tensor record with no values
  struct Case {
    const char* what;
    int typeCode;
    ByteWriter body;
  } cases[] = {
      {"Norm mode 2", 7, single().int8(2).tensor({1}, {1}, v).tensor({1}, {0}, v)},
      {"Norm mode -1", 7, single().int8(-1).tensor({1}, {1}, v).tensor({1}, {0}, v)},
      {"PreNorm without dims", 16, single().tensorRecord(1, 0, {}, noData, v)},
      {"PreNorm K = 0", 16, single().tensorRecord(1, 1, {0}, noData, v)},
      {"PreNorm K = 3 without values", 16, single().tensorRecord(1, 2, {3, 0}, noData, v)},
      {"FrequencyRescale negative count", 22, single().int16(-1)},
      {"FrequencyRescale negative start", 22, single().int16(1).int16(-1).tensor({1}, {1}, v)},
      {"FrequencyRescale band without dims", 22,
       single().int16(1).int16(0).tensorRecord(1, 0, {}, noData, v)},
      {"FrequencyRescale band of length 0", 22,
       single().int16(1).int16(0).tensorRecord(1, 1, {0}, noData, v)},
      {"FrequencyRescale band of huge dims and no values", 22,
       single().int16(1).int16(0).tensorRecord(1, 3, {INT32_MAX, INT32_MAX, 0}, noData, v)},
      {"Dense weights past the end", 14, single().tensorRecord(1, 1, {1 << 20}, std::string(16, '\0'), v)},
      {"Concat unknown input", 9, ByteWriter().int16(1).string("later")},
      {"Arithmetic same input twice", 18, ByteWriter().int16(2).string("input").string("input").int8(0)},
  };
  // Same rule as for cut-short records: after the throw the input has no consumers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerHarness h;
    EXPECT_ANY_THROW(h.read(c.typeCode, c.body));
    EXPECT_TRUE(h.input->consumers.empty());
  }
}

}  // namespace
}  // namespace orvan
