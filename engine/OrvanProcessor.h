#pragma once
// OrvanProcessor: the spectral processor behind every processor handle. Its
// spectral step runs one or more neural models on each input spectrum, splits
// their outputs into bus frames, shapes each bus by its sensitivity (mask
// mode), scales it by its gain, adds the residual bus and mixes the result.
//
// Buses: the model buses of all models in model order, numbered from 0, then
// one residual bus. Bus numbers address the 16 gains and sensitivities, which
// are atomics: any thread may change them while audio is processed. Everything
// else is used by one thread at a time. Models run on a worker pool (one
// worker per model, model i always on worker i) when there are several.
//
// A running stream allocates nothing here: the frames in flight come from
// BlockRecycler, the history and bus queues reuse their list nodes, the models
// write into kept vectors and the pool's hand-off reuses its state.

#include <array>
#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BaseSpectralProcessor.h"
#include "DspCore/AudioFormat.h"
#include "DspCore/BlockRecycler.h"
#include "DspCore/File.h"
#include "DspCore/ThreadPool.h"
#include "ModelProbe.h"
#include "ProcessorPlan.h"
#include "neural/NeuralModel.h"

namespace orvan {

class OrvanProcessor : public BaseSpectralProcessor, private ThreadPool::Job {
 public:
  static constexpr int maxNumOfBusses = 16;

  OrvanProcessor();
  ~OrvanProcessor() override;

  // Loads one model per file, checks that they agree on blocking, rate and
  // channel layouts, and probes each (ModelProbe) so that its frame step
  // cannot fail in the audio path. False for a file that cannot be opened or
  // read, models that disagree, a blocking the STFT cannot run, no model bus
  // besides the residuals, more than 15 model buses in all (the parameters
  // address 16), a model whose plan passes the bounds of ProcessorPlan at
  // every host rate (its work per second, its latency, what probing it would
  // cost) or whose output does not arrive once per frame, and a model the
  // probe refuses (one that throws, whose output lacks channels its buses
  // need or arrives more than 64 frames beyond its latency, or that departs
  // from its plan). False also when a worker (one per model, for several)
  // cannot be started; the ones started before it are joined.
  bool loadModelFiles(const std::vector<File>& files);

  // False while no model is loaded, and for formats whose channel counts differ,
  // whose rate the scaled blocking cannot run at (or would make the latency
  // overflow an int, or exceed ProcessorPlan::kMaxLatencySeconds), or at which
  // the processor's plan passes its bounds on work and memory; else stores the
  // host formats and their plan, scales the blocking to the host rate and
  // resets all streaming state.
  bool setFormat(const AudioFormat& in, const AudioFormat& out) override;
  // What the processor costs and keeps at the format set (empty before one is).
  const ProcessorPlan& getPlan() const { return hostPlan; }
  // The plan at host, or nothing when its blocking cannot be framed.
  std::optional<ProcessorPlan> planFor(const AudioFormat& host) const;
  // Scales the models' blocking by 2^ceil(log2(host rate / model rate)).
  void updateBlockSize();
  // The STFT latency plus the models' latency in frames, in host samples.
  int getLatency(int blockSize) const override;
  // Clears all streaming state, the models' included; parameters stay.
  void reset() override;

  using BaseSpectralProcessor::process;
  // The spectral step: zero or more mixed spectra, oldest first. Input and bus
  // frames wait at most 64 frames beyond the models' latency. Throws
  // std::invalid_argument, changing nothing, for a spectrum whose channel count
  // is not the host output's.
  std::list<ComplexSignal32> process(const ComplexSignal32& spectrum) override;

  float getSensitivity(int bus) const;
  void setSensitivity(int bus, float value);  // clamped to [-100, 100]
  float getGain(int bus) const;
  void setGain(int bus, float value);  // negative values become 0
  bool getMaskExtrapolationEnabled() const;
  void setMaskExtrapolationEnabled(bool enabled);

  std::vector<NeuralModel<float>>& getNeuralModels() { return neuralModels; }
  const std::vector<NeuralModel<float>>& getNeuralModels() const { return neuralModels; }
  std::string getOutputBusName(int bus) const;  // empty outside the bus list
  int getNumOfOutputBusses(bool includeResidual) const;

 private:
  // The tests reach the spectral step's parts through it.
  friend class OrvanProcessorTestAccess;

  // The frame adapted to numChannels channels: averaged to mono first when the
  // counts differ, then copied to every channel.
  ComplexSignal32 ensureChannelFormat(const ComplexSignal32& frame, int numChannels) const;
  // Splits one model's output spectra into bus frames and queues them. Throws
  // std::invalid_argument for a spectrum with fewer channels than the buses
  // need (the model's graph decides the width); earlier spectra stay queued.
  void appendToBusOutputs(int& busIndex, int numOfModelBusses, const std::vector<ComplexSignal32>& outputs);
  // The frame with its magnitudes reshaped by the sensitivity curve; phases
  // kept. Works in the processor's scratch memory, so one call at a time.
  ComplexSignal32 processSensitivity(float sensitivity, const ComplexSignal32& frame) const;
  // True when no input frame waits or some bus has no frame yet.
  bool isQueueEmpty() const;

  static bool blockingFits(int fftSize, int windowSize, int hopSize);
  static bool canStream(const NeuralModel<float>& model);
  // The bounds a model's plan must keep whatever the host: its output once
  // per frame, its latency and its work at the lowest frame rate a host can
  // give it.
  static bool fitsOnItsOwn(const NeuralModel<float>& model);
  double blockingScale(const AudioFormat& host) const;
  // The host's channels and rate with the blocking scaled to it; sizes of 0
  // when that blocking cannot be framed.
  ProcessorPlan::Host scaledHost(const AudioFormat& host) const;
  // Whether host can be taken; its plan goes to plan.
  bool fitsHost(const AudioFormat& host, ProcessorPlan& plan) const;
  // Keeps plan and sizes the sample-block cache for its frames.
  void adoptPlan(const ProcessorPlan& plan);
  int largestModelLatency() const;  // in model frames, at least 0
  // Runs every model on adaptedFrame and queues their bus frames.
  void runModels();
  // Model workerIndex's share of a frame on the pool (a ThreadPool::Job).
  void run(int workerIndex) override;
  ComplexSignal32 mixOldestFrame();
  void dropBacklog();
  // Queue operations that keep the list nodes in spareNodes.
  void pushBack(std::list<ComplexSignal32>& queue, ComplexSignal32&& frame);
  void popFront(std::list<ComplexSignal32>& queue);
  void popBusFront(int bus);  // also releases the front's shaped frame
  void emptyQueues();
  void sizeBusState();

  // Bus j of a model's output spectrum q, as it is queued.
  ComplexSignal32 busFrame(const ComplexSignal32& q, int j, int numOfModelBusses) const;
  ComplexSignal32 shape(float sensitivity, const ComplexSignal32& frame, std::vector<float>& scratch) const;
  // On the pool, the thread that ran model j splits its one output spectrum
  // into bus frames at once, in parallel with the other models, so the
  // calling thread queues them without copying. In mask mode it also shapes
  // them, and the mix takes a shaped frame in place of shaping its bus's
  // front when the bus's sensitivity is still the one it was shaped with (the
  // same values, computed earlier and elsewhere).
  struct ShapedFrame {
    ComplexSignal32 source;  // the bus frame as it is queued
    ComplexSignal32 frame;   // source shaped by sensitivity
    float sensitivity = 0.0f;
    bool valid = false;  // frame holds source shaped by sensitivity
  };
  void prepareBusFrames(std::size_t model);
  // Queues model j's bus frames: those split on its worker when there are
  // some, else through appendToBusOutputs.
  void queueModelOutputs(std::size_t model, int& busIndex);
  void adoptShapes(std::size_t model, int firstBus);

  std::array<std::atomic<float>, maxNumOfBusses> sensitivities;
  std::array<std::atomic<float>, maxNumOfBusses> gains;
  std::atomic<float> maskExtrapolation{1.0f};
  // Declared before the models, so it is destroyed after them and after the
  // queues (the documented order). That is safe because no task runs between
  // frames: the spectral step awaits every task it queued before it returns.
  std::unique_ptr<ThreadPool> threadPool;
  int numOfModels = 0;  // the files given to the last load; kept beside neuralModels as the interface has it
  std::vector<NeuralModel<float>> neuralModels;
  AudioFormat modelInputFormat;
  AudioFormat modelOutputFormat;
  std::list<std::string> outputBusNames;
  std::list<ComplexSignal32> inputHistory;
  std::vector<std::list<ComplexSignal32>> busQueues;
  std::list<ComplexSignal32> spareNodes;  // nodes of emitted frames, holding empty frames
  // The frame the models run on, and what each model returned for it (or
  // threw, on the pool).
  ComplexSignal32 adaptedFrame;
  std::vector<std::vector<ComplexSignal32>> modelOutputs;
  std::vector<std::exception_ptr> modelFailures;
  std::vector<std::vector<ShapedFrame>> modelShapes;  // per model, per bus of it
  std::vector<char> busFramesSplit;                   // per model: its sources hold this frame's buses
  std::vector<std::vector<float>> modelScratch;       // per model, for prepareBusFrames
  std::vector<ShapedFrame> shapedFronts;              // per bus, for the front of its queue
  // Magnitudes, phases and curve values of one channel for processSensitivity.
  // It keeps the largest size asked for, so the spectral step allocates none
  // of it after its first frame.
  mutable std::vector<float> sensitivityScratch;
  ProcessorPlan hostPlan;
  // Room in the sample-block cache for this processor's frames. Released
  // first when the processor goes, so that its frames then return to the
  // system rather than stay cached.
  BlockRecycler::Reservation cacheRoom;
};

}  // namespace orvan
