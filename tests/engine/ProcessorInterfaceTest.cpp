// The processor functions of the C interface, end to end.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "OrvanEngine.h"
#include "ProcessorFixtures.h"
#include "platform/Status.h"
#include "support/VariantTesting.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVAN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVAN_SANITIZED 1
#endif
#endif

namespace orvan::test {
namespace {

struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};
using Processor = std::unique_ptr<void, ProcessorDeleter>;

Processor createProcessor(const std::string& path, int channels, double rate) {
  return Processor(orvanCreateProcessor(path.c_str(), channels, rate));
}

// Streams `input` (planar, equal lengths) through the processor the way a
// host does: after every block of blockSize samples it emits blockSize samples,
// the first `latency` of them zeros it pads with, the rest read from the
// library, which must always have enough pending. Returns the host's output.
std::vector<std::vector<float>> streamLikeAHost(void* processor, const std::vector<std::vector<float>>& input,
                                                int blockSize, int latency, bool interleaved) {
  const int channels = static_cast<int>(input.size());
  const int length = static_cast<int>(input[0].size());
  std::vector<std::vector<float>> output(input.size(), std::vector<float>(input[0].size(), 0.0f));
  int emitted = 0;
  for (int start = 0; start < length; start += blockSize) {
    const int count = std::min(blockSize, length - start);
    if (interleaved) {
      std::vector<float> frames(static_cast<std::size_t>(count * channels));
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) frames[i * channels + c] = input[c][start + i];
      orvanAddAudioInterleaved(processor, frames.data(), count);
    } else {
      std::vector<const float*> rows;
      for (int c = 0; c < channels; ++c) rows.push_back(input[c].data() + start);
      orvanAddAudio(processor, rows.data(), count);
    }
    const int wanted = start + count - latency - emitted;  // what the host must read now
    if (wanted <= 0) continue;
    EXPECT_GE(orvanGetNumOfPendingSamples(processor), wanted) << "block at " << start;
    if (interleaved) {
      std::vector<float> frames(static_cast<std::size_t>(wanted * channels));
      EXPECT_TRUE(orvanGetAudioInterleaved(processor, frames.data(), wanted)) << "block at " << start;
      for (int i = 0; i < wanted; ++i)
        for (int c = 0; c < channels; ++c) output[c][latency + emitted + i] = frames[i * channels + c];
    } else {
      std::vector<float*> rows;
      for (int c = 0; c < channels; ++c) rows.push_back(output[c].data() + latency + emitted);
      EXPECT_TRUE(orvanGetAudio(processor, rows.data(), wanted)) << "block at " << start;
    }
    emitted += wanted;
  }
  return output;
}

struct StreamCase {
  const char* name;
  double hostRate;
  int hostChannels, modelChannels;
  int hop;  // window and FFT are 64 at the model rate: hop 32 frames with square-root Hann windows, 16 with
            // Hann
  int blockSize;
  bool interleaved;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Every case on every variant: the transforms and the windowing take each
// variant's own code path.
class PassThroughStreamTest : public VariantTestWith<StreamCase> {};

TEST_P(PassThroughStreamTest, OutputIsTheInputDelayedByTheLatency) {
  const StreamCase& c = param();
  TempFolder folder;
  StftModel model;
  model.channels = c.modelChannels;
  model.hop = c.hop;
  const std::string path = writeStftModel(folder, "pass.model", model);
  Processor processor = createProcessor(path, c.hostChannels, c.hostRate);
  ASSERT_TRUE(processor);

  OrvanProcessorInfo info;
  orvanGetProcessorInfo(processor.get(), &info);
  EXPECT_EQ(info.sampleRate, 48000.0);
  EXPECT_EQ(info.windowSize, 64);
  EXPECT_EQ(info.hopSize, c.hop);
  const double scale = std::exp2(std::ceil(std::log2(c.hostRate / 48000.0)));
  const int hostHop = static_cast<int>(c.hop * scale);
  const int extraHops = 2 * c.hop < 64 ? 3 : 2;  // Hann: two overlapping frames and one extra hop
  EXPECT_EQ(info.latency, extraHops * hostHop);

  std::vector<std::vector<float>> input;
  for (int ch = 0; ch < c.hostChannels; ++ch) input.push_back(sineAndNoise(3000, ch));
  const auto output = streamLikeAHost(processor.get(), input, c.blockSize, info.latency, c.interleaved);
  for (int ch = 0; ch < c.hostChannels; ++ch) {
    for (int t = 0; t < info.latency; ++t) ASSERT_EQ(output[ch][t], 0.0f);
    // A mono model hears the mean of a stereo host, yet direct mode hands the
    // host its own input back: the residual carries what the model did not.
    for (int t = info.latency; t < 3000; ++t) {
      ASSERT_NEAR(output[ch][t], input[ch][t - info.latency], 2e-5f) << "channel " << ch << " sample " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostRatesBlocksAndChannels, PassThroughStreamTest,
    ::testing::Combine(everyVariant(),
                       ::testing::Values(StreamCase{"sameRateMono", 48000, 1, 1, 32, 100, false},
                                         StreamCase{"sameRateHann", 48000, 1, 1, 16, 37, true},
                                         StreamCase{"twiceRateStereo", 96000, 2, 2, 32, 333, false},
                                         StreamCase{"twiceRateHannStereoOnMono", 96000, 2, 1, 16, 61, true},
                                         StreamCase{"halfRateMonoOnStereo", 24000, 1, 2, 32, 7, false},
                                         StreamCase{"halfRateHann", 24000, 2, 2, 16, 256, true},
                                         StreamCase{"oneSampleBlocks", 44100, 2, 1, 32, 1, true})),
    [](const ::testing::TestParamInfo<std::tuple<platform::Variant, StreamCase>>& info) {
      return std::string(std::get<1>(info.param).name) + "_" + platform::variantName(std::get<0>(info.param));
    });

TEST(ProcessorInterfaceTest, PendingCountGrowsInWholeHopsAndReadsAreExact) {
  TempFolder folder;
  StftModel model;
  model.fft = 512, model.window = 512, model.hop = 256;
  Processor processor = createProcessor(writeStftModel(folder, "m.model", model), 1, 48000.0);
  ASSERT_TRUE(processor);
  std::vector<float> block(100, 0.25f);
  const float* rows[] = {block.data()};
  int previous = 0;
  for (int i = 0; i < 20; ++i) {
    orvanAddAudio(processor.get(), rows, 100);
    const int pending = orvanGetNumOfPendingSamples(processor.get());
    EXPECT_EQ(pending % 256, 0);
    EXPECT_GE(pending, previous);
    previous = pending;
  }
  ASSERT_GT(previous, 0);
  std::vector<float> out(static_cast<std::size_t>(previous) + 1);
  float* outRows[] = {out.data()};
  EXPECT_FALSE(orvanGetAudio(processor.get(), outRows, previous + 1));
  EXPECT_FALSE(orvanGetAudio(processor.get(), outRows, -1));
  EXPECT_FALSE(orvanGetAudioInterleaved(processor.get(), out.data(), -5));
  EXPECT_EQ(orvanGetNumOfPendingSamples(processor.get()), previous);
  EXPECT_TRUE(orvanGetAudio(processor.get(), outRows, 0));
  EXPECT_TRUE(orvanGetAudio(processor.get(), outRows, previous));
  EXPECT_EQ(orvanGetNumOfPendingSamples(processor.get()), 0);

  // A negative count adds nothing; a reset drops what is in flight.
  orvanAddAudio(processor.get(), rows, -3);
  orvanAddAudioInterleaved(processor.get(), block.data(), -3);
  EXPECT_EQ(orvanGetNumOfPendingSamples(processor.get()), 0);
  for (int i = 0; i < 10; ++i) orvanAddAudioInterleaved(processor.get(), block.data(), 100);
  orvanSetParameterValue(processor.get(), ORVAN_PARAM_BUS_GAIN + 1, 0.5f);
  orvanResetProcessorState(processor.get());
  EXPECT_EQ(orvanGetNumOfPendingSamples(processor.get()), 0);
  EXPECT_EQ(orvanGetParameterValue(processor.get(), ORVAN_PARAM_BUS_GAIN + 1), 0.5f);
}

TEST(ProcessorInterfaceTest, CreationRefusals) {
  TempFolder folder;
  const std::string good = writeStftModel(folder, "good.model", {});
  StftModel otherHop;
  otherHop.hop = 16;
  const std::string differentHop = writeStftModel(folder, "hop.model", otherHop);
  StftModel otherRate;
  otherRate.rate = 44100.0;
  const std::string differentRate = writeStftModel(folder, "rate.model", otherRate);
  StftModel badBlocking;
  badBlocking.fft = 48;  // not a power of two
  const std::string unframeable = writeStftModel(folder, "fft.model", badBlocking);
  StftModel noBus;
  noBus.buses = {"Residual"};
  const std::string residualOnly = writeStftModel(folder, "nobus.model", noBus);
  StftModel manyBuses;
  for (int i = 0; i < 15; ++i) manyBuses.buses.insert(manyBuses.buses.begin(), "Bus");
  const std::string sixteenBuses = writeStftModel(folder, "many.model", manyBuses);

  EXPECT_EQ(orvanCreateProcessor(folder.file("missing.model").c_str(), 1, 48000.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(unframeable.c_str(), 1, 48000.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(residualOnly.c_str(), 1, 48000.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(sixteenBuses.c_str(), 1, 48000.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(good.c_str(), 0, 48000.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(good.c_str(), 1, 0.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(good.c_str(), 1, -48000.0), nullptr);
  EXPECT_EQ(orvanCreateProcessor(good.c_str(), 1, std::nan("")), nullptr);
  EXPECT_EQ(orvanCreateProcessor(good.c_str(), 1, 1e300), nullptr);  // the scaled FFT would be absurd
  EXPECT_EQ(orvanCreateProcessor(good.c_str(), 1, 100.0), nullptr);  // the scaled hop would vanish
  EXPECT_EQ(orvanCreateStemSeparator(0, nullptr, 1, 48000.0), nullptr);
  const char* hops[] = {good.c_str(), differentHop.c_str()};
  EXPECT_EQ(orvanCreateStemSeparator(2, hops, 1, 48000.0), nullptr);
  const char* rates[] = {good.c_str(), differentRate.c_str()};
  EXPECT_EQ(orvanCreateStemSeparator(2, rates, 1, 48000.0), nullptr);
  EXPECT_THROW(orvanCreateStemSeparator(-1, nullptr, 1, 48000.0), std::length_error);
  EXPECT_THROW(orvanCreateProcessor(good.c_str(), -2, 48000.0), std::length_error);
  EXPECT_THROW(orvanCreateProcessor(nullptr, 1, 48000.0), std::logic_error);
  orvanDeleteProcessor(nullptr);

  Processor fine = createProcessor(good, 3, 48000.0);
  EXPECT_TRUE(fine);
}

// The 16 gains and sensitivities cover 15 model buses and the residual, counted
// over all models of a stem separator.
TEST(ProcessorInterfaceTest, FifteenModelBusesInAllAreTheMost) {
  TempFolder folder;
  auto modelWithBuses = [&](int count) {
    StftModel model;
    model.buses.assign(static_cast<std::size_t>(count), "Bus");
    model.buses.push_back("Residual");
    return writeStftModel(folder, std::to_string(count) + ".model", model);
  };
  const std::string seven = modelWithBuses(7), eight = modelWithBuses(8), fifteen = modelWithBuses(15);

  Processor one(orvanCreateProcessor(fifteen.c_str(), 1, 48000.0));
  ASSERT_TRUE(one);
  EXPECT_EQ(orvanGetNumOfOutputBusses(one.get()), 16);
  const char* fifteenInAll[] = {eight.c_str(), seven.c_str()};
  Processor two(orvanCreateStemSeparator(2, fifteenInAll, 1, 48000.0));
  ASSERT_TRUE(two);
  EXPECT_EQ(orvanGetNumOfOutputBusses(two.get()), 16);
  const char* sixteenInAll[] = {eight.c_str(), eight.c_str()};
  EXPECT_EQ(orvanCreateStemSeparator(2, sixteenInAll, 1, 48000.0), nullptr);
}

// Header values that load (the tensor-level interface never uses them) but
// that no STFT can run: a processor is refused rather than built mute or
// asked for absurd sizes.
TEST(ProcessorInterfaceTest, ModelHeadersNoStftCanRunAreRefused) {
  TempFolder folder;
  const auto variant = [](auto change) {
    StftModel m;
    change(m);
    return m;
  };
  const struct {
    const char* what;
    StftModel model;
  } cases[] = {
      {"rate 0", variant([](StftModel& m) { m.rate = 0.0; })},
      {"negative rate", variant([](StftModel& m) { m.rate = -48000.0; })},
      {"NaN rate", variant([](StftModel& m) { m.rate = std::nan(""); })},
      {"infinite rate", variant([](StftModel& m) { m.rate = HUGE_VAL; })},
      {"tiny rate", variant([](StftModel& m) { m.rate = 1e-300; })},
      {"FFT 32767", variant([](StftModel& m) { m.fft = 32767; })},
      {"window above the FFT", variant([](StftModel& m) { m.window = 128; })},
      {"hop 0", variant([](StftModel& m) { m.hop = 0; })},
      {"window below two hops", variant([](StftModel& m) { m.hop = 40; })},
      {"no channels", variant([](StftModel& m) { m.channels = 0; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeStftModel(folder, "m.model", c.model);
    EXPECT_EQ(orvanCreateProcessor(path.c_str(), 2, 48000.0), nullptr);
    void* model = orvanCreateModel(path.c_str());
    EXPECT_NE(model, nullptr);
    orvanDeleteModel(model);
  }
  // The largest FFT a file can state runs, with a hop of 16 samples; a hop of
  // one sample asks for more work a second than the processor allows.
  StftModel longest;
  longest.fft = longest.window = 16384;
  longest.hop = 16;
  EXPECT_TRUE(createProcessor(writeStftModel(folder, "long.model", longest), 1, 48000.0));
  longest.hop = 1;
  EXPECT_FALSE(createProcessor(writeStftModel(folder, "long.model", longest), 1, 48000.0));
}

TEST(ProcessorInterfaceTest, ParameterIndices) {
  TempFolder folder;
  Processor processor = createProcessor(writeStftModel(folder, "m.model", {}), 1, 48000.0);
  ASSERT_TRUE(processor);
  void* p = processor.get();

  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL), 0.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_SENSITIVITY), 0.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_MASK_EXTRAPOLATION_OFF), 0.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_BUS_GAIN), 1.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_BUS_SENSITIVITY), 0.0f);

  orvanSetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL, -6.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_BUS_GAIN + 0), 1.0f);
  EXPECT_NEAR(orvanGetParameterValue(p, ORVAN_PARAM_BUS_GAIN + 1), 0.5011872f, 1e-7f);
  EXPECT_NEAR(orvanGetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL), -6.0f, 1e-5f);
  orvanSetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL, 6.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_BUS_GAIN + 1), 1.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL), 0.0f);
  orvanSetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL, -200.0f);
  EXPECT_NEAR(orvanGetParameterValue(p, ORVAN_PARAM_BUS_GAIN + 1), 1e-10f, 1e-15f);
  EXPECT_NEAR(orvanGetParameterValue(p, ORVAN_PARAM_RESIDUAL_LEVEL), -96.0f, 1e-4f);

  orvanSetParameterValue(p, 258, -3.0f);
  EXPECT_EQ(orvanGetParameterValue(p, 258), 0.0f);
  orvanSetParameterValue(p, 258, 250.0f);
  EXPECT_EQ(orvanGetParameterValue(p, 258), 250.0f);
  orvanSetParameterValue(p, 514, 250.0f);
  EXPECT_EQ(orvanGetParameterValue(p, 514), 100.0f);
  orvanSetParameterValue(p, ORVAN_PARAM_SENSITIVITY, -250.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_BUS_SENSITIVITY), -100.0f);
  orvanSetParameterValue(p, ORVAN_PARAM_MASK_EXTRAPOLATION_OFF, 1.0f);
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_MASK_EXTRAPOLATION_OFF), 0.0f);

  float low = 0.0f, high = 0.0f;
  const struct {
    int index;
    float low, high;
  } ranges[] = {{1, -96, 0},   {2, -100, 100},   {256, 0, 100},   {272, 0, 100},
                {511, 0, 100}, {512, -100, 100}, {767, -100, 100}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.index);
    orvanGetParameterRange(nullptr, r.index, &low, &high);
    EXPECT_EQ(low, r.low);
    EXPECT_EQ(high, r.high);
  }

  // Indices that name nothing: reading gives 0, setting and the range change nothing.
  for (int index : {0, 3, 4, 255, 768, -1, -256}) {
    SCOPED_TRACE(index);
    orvanSetParameterValue(p, index, 5.0f);
    EXPECT_EQ(orvanGetParameterValue(p, index), 0.0f);
    low = 42.0f, high = 43.0f;
    orvanGetParameterRange(p, index, &low, &high);
    EXPECT_EQ(low, 42.0f);
    EXPECT_EQ(high, 43.0f);
  }
  // Bus 16 does not exist: its gain and sensitivity read 0 and ignore writes.
  for (int index : {272, 528}) {
    orvanSetParameterValue(p, index, 5.0f);
    EXPECT_EQ(orvanGetParameterValue(p, index), 0.0f);
  }
}

TEST(ProcessorInterfaceTest, BusNamesAndBackendNameAreCopiedWithoutOverrun) {
  TempFolder folder;
  StftModel a;
  a.buses = {"A", "R1"};
  StftModel b;
  b.buses = {"Processed", "Residual"};
  const std::string pathA = writeStftModel(folder, "a.model", a);
  const std::string pathB = writeStftModel(folder, "b.model", b);
  const char* paths[] = {pathA.c_str(), pathB.c_str()};
  Processor processor(orvanCreateStemSeparator(2, paths, 1, 48000.0));
  ASSERT_TRUE(processor);
  EXPECT_EQ(orvanGetNumOfOutputBusses(processor.get()), 3);

  char buffer[12];
  std::memset(buffer, 'x', sizeof buffer);
  orvanGetOutputBusName(processor.get(), 1, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "Proc");
  EXPECT_EQ(buffer[4], 'x');  // nothing beyond bufferSize
  orvanGetOutputBusName(processor.get(), 2, buffer, 12);
  EXPECT_STREQ(buffer, "Residual");
  orvanGetOutputBusName(processor.get(), 3, buffer, 12);
  EXPECT_EQ(std::string(buffer, 12), std::string(12, '\0'));
  std::memset(buffer, 'x', sizeof buffer);
  orvanGetOutputBusName(processor.get(), 0, buffer, -1);
  EXPECT_EQ(buffer[0], 'x');

  char name[32];
  std::memset(name, 'x', sizeof name);
  orvanGetVectorArithmeticWrapperName(name, 30);
  EXPECT_STREQ(name, platform::kBackendName);
  EXPECT_EQ(name[29], '\0');
  EXPECT_EQ(name[30], 'x');
}

// Parameters may change from any thread while audio flows (run this under
// ThreadSanitizer to see that no data race is involved).
TEST(ProcessorInterfaceTest, ParametersChangeWhileAudioIsAdded) {
  TempFolder folder;
  StftModel model;
  model.direct = false;
  Processor processor = createProcessor(writeStftModel(folder, "m.model", model), 2, 48000.0);
  ASSERT_TRUE(processor);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    float value = -100.0f;
    while (!done.load()) {
      orvanSetParameterValue(processor.get(), ORVAN_PARAM_SENSITIVITY, value);
      orvanSetParameterValue(processor.get(), ORVAN_PARAM_RESIDUAL_LEVEL, value * 0.5f);
      orvanSetParameterValue(processor.get(), ORVAN_PARAM_BUS_GAIN, 1.0f + value * 0.01f);
      (void)orvanGetParameterValue(processor.get(), ORVAN_PARAM_BUS_SENSITIVITY);
      value = value >= 100.0f ? -100.0f : value + 1.0f;
    }
  });
  std::vector<float> block(2 * 128, 0.1f);
  std::vector<float> out(2 * 4096);
  for (int i = 0; i < 200; ++i) {
    orvanAddAudioInterleaved(processor.get(), block.data(), 128);
    const int pending = orvanGetNumOfPendingSamples(processor.get());
    if (pending > 0) {
      ASSERT_TRUE(orvanGetAudioInterleaved(processor.get(), out.data(), pending));
    }
  }
  done.store(true);
  writer.join();
}

// How the child process of the test below ended, as its exit status.
enum WorkerStartOutcome {
  kNullUnderTheLimit = 0,  // what the test wants
  kCreatedUnderTheLimit,   // the limit let every worker start: the test proves nothing
  kThrewSystemError,       // the failed start left the create call
  kRanOutOfMemory,         // the limit was too tight for loading itself
  kOneModelRefused,        // a single model, which needs no worker, was refused under the limit
  kRefusedWithoutTheLimit,
  kChildSetUpFailed,
};

std::size_t addressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

WorkerStartOutcome createStemUnderALimitThatStopsASecondThread(const std::string& path) {
  // Stacks the thread library keeps from the parent's ended threads would
  // serve new threads without a mapping; a default larger than any of them
  // makes every new thread map its own.
  pthread_attr_t attributes;
  std::size_t stack = 0;
  if (pthread_getattr_default_np(&attributes) != 0) return kChildSetUpFailed;
  pthread_attr_getstacksize(&attributes, &stack);
  stack = 4 * std::max<std::size_t>(stack, std::size_t{8} << 20);
  pthread_attr_setstacksize(&attributes, stack);
  const bool stackSet = pthread_setattr_default_np(&attributes) == 0;
  pthread_attr_destroy(&attributes);
  rlimit before{};
  if (!stackSet || getrlimit(RLIMIT_AS, &before) != 0) return kChildSetUpFailed;

  // Room for one worker's stack but not two: the first worker starts, the
  // second cannot.
  rlimit limit = before;
  limit.rlim_cur = addressSpaceBytes() + stack + stack / 2;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kChildSetUpFailed;
  const char* paths[] = {path.c_str(), path.c_str()};
  try {
    void* alone = orvanCreateProcessor(path.c_str(), 2, 48000.0);
    if (alone == nullptr) return kOneModelRefused;
    orvanDeleteProcessor(alone);
    if (void* stem = orvanCreateStemSeparator(2, paths, 2, 48000.0)) {
      orvanDeleteProcessor(stem);
      return kCreatedUnderTheLimit;
    }
  } catch (const std::system_error&) {
    return kThrewSystemError;
  } catch (const std::bad_alloc&) {
    return kRanOutOfMemory;
  }

  // Without the limit the same call succeeds: the NULL came from the worker
  // that could not start.
  if (setrlimit(RLIMIT_AS, &before) != 0) return kChildSetUpFailed;
  void* stem = orvanCreateStemSeparator(2, paths, 2, 48000.0);
  if (stem == nullptr) return kRefusedWithoutTheLimit;
  orvanDeleteProcessor(stem);
  return kNullUnderTheLimit;
}

// A stem separator whose second worker cannot start (its stack does not fit
// the address space left) is refused with NULL, the first worker joined,
// rather than throwing into a host that may be C. Run in a child process, so
// that the limit and any fault stay there.
TEST(ProcessorInterfaceTest, WorkersThatCannotStartMakeTheStemSeparatorNull) {
#ifdef ORVAN_SANITIZED
  GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory: an address-space limit cannot be used";
#endif
  TempFolder folder;
  const std::string path = writeStftModel(folder, "m.model", {});
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(createStemUnderALimitThatStopsASecondThread(path));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended on signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kNullUnderTheLimit)
      << "see WorkerStartOutcome for what the child's status means";
}

}  // namespace
}  // namespace orvan::test
