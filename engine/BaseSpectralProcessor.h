#pragma once
// BaseSpectralProcessor: the short-time Fourier transform framework.
//
// Input blocks of any size are queued and cut into frames of W = windowSize
// samples that start H = hopSize samples apart. Each frame is multiplied by the
// analysis window, placed at the end of an N = fftSize buffer whose head is
// zero, and transformed (N/2 + 1 bins, unscaled). A derived class's spectral
// step turns that spectrum into zero or more spectra; each is transformed back,
// its last W samples are multiplied by the synthesis window, and the frames are
// overlap-added, v = 2 at a time, into whole hops of output.
//
// Two window schemes, chosen by the sizes:
//   W < 3H, square-root Hann: analysis sqrt-Hann(W), synthesis sqrt-Hann(W) / N.
//     Analysis x N x synthesis is Hann(W), which overlap-adds to one at W = 2H.
//     The span added is the frame's last H samples (e = 0 extra hops).
//   W >= 3H, Hann: analysis Hann(W); synthesis Hann(2H), centred in the frame,
//     divided by W x Hann(W). The product is the centred Hann(2H) times N / W.
//     The span added lies one hop before the frame's end (e = 1); the two
//     spans that make a hop cover the two halves of that centred window only
//     when W = 4H, and then an unchanged spectrum returns the input times N / W.
//
// Delay: reset() queues W - H (e + 1) zeros so output sample t is built from
// the frames that cover input sample t. After n input samples since reset()
// the outputs add up to H x max(0, floor(n / H) - e - 1) samples, whatever the
// block sizes; getLatency() says how far a host must delay its output.
//
// Frames end on multiples of H input samples counted from reset(), so the
// samples of a hop that is not yet complete take part in no frame: a caller may
// hold them back until the hop is whole and hand in whole hops only, with the
// same output, call for call.
//
// Between frames the framework keeps its working storage (the frame, the
// transform buffers, the list nodes of pending frames and of the spectra the
// step returns), so a running stream allocates only the signals it hands on,
// and those from BlockRecycler.
//
// Sizes are checked by setBlocking (H >= 1, W >= 2H, N >= W and a power of
// two). Windows are built only when the output format is set, so call
// setFormat before setBlocking and again setBlocking after any format change.
// One thread at a time; the spectral step runs synchronously inside process().

#include <cstdint>
#include <list>

#include "DspCore/BaseAudioProcessor.h"
#include "DspCore/FourierTransform.h"
#include "DspCore/Signal.h"
#include "DspCore/SignalQueue.h"

namespace orvan {

class BaseSpectralProcessor : public BaseAudioProcessor {
 public:
  BaseSpectralProcessor() = default;
  ~BaseSpectralProcessor() override = default;

  // Samples a host delays its output by when it adds blockSize samples and then
  // takes blockSize samples per call: H (e + v - 1) when blockSize is a multiple
  // of H, one hop more otherwise. 0 while passing audio through.
  int getLatency(int blockSize) const override;
  // Drops queued input and pending frames, then queues the zero pre-fill (when
  // the input format is set).
  void reset() override;
  // Queues input, runs every complete frame and returns the completed hops:
  // outputFormat's channel count, a whole number of hops (possibly none). Before
  // setBlocking the input comes back unchanged (sharing its samples). A block
  // with another channel count drops the queued input first.
  // Throws std::invalid_argument when the input has more channels than the
  // analysis window, std::logic_error when the windows do not fit the blocking.
  Signal32 process(const Signal32& input) override;
  // The spectral step: one spectrum of the frame's channels and N/2 + 1 bins in,
  // zero or more spectra of outputFormat's channels and N/2 + 1 bins out.
  virtual std::list<ComplexSignal32> process(const ComplexSignal32& spectrum) = 0;
  // Chooses the scheme and builds both windows from the formats; does nothing
  // while the output format has no channel or no sample rate.
  virtual void generateWindows();

  // Stores the sizes, builds the windows and resets (through the virtual
  // table). Throws std::invalid_argument, changing nothing, unless hopSize >= 1,
  // windowSize >= 2 hopSize, fftSize >= windowSize and fftSize is a power of two.
  void setBlocking(int fftSize, int windowSize, int hopSize);
  // Why setBlocking would refuse these sizes; null when it accepts them.
  static const char* blockingFault(int fftSize, int windowSize, int hopSize);
  // Analysis, transforms, spectral step and synthesis of one W-sample frame;
  // one synthesised frame per spectrum the step returned. Throws
  // std::invalid_argument when a returned spectrum has the wrong shape.
  std::list<Signal32> processBlock(const Signal32& frame);
  // The analysis window (shares its samples).
  Signal32 getAnalysisWindow() const { return analysisWindow; }
  // H, in samples at the host rate; 0 before setBlocking.
  int getHopSize() const { return hopSize; }

 protected:
  std::int32_t fftSize = 0;
  std::int32_t windowSize = 0;  // 0 or less: pass audio through
  std::int32_t hopSize = 0;
  std::int32_t numOfExtraFrames = 0;        // e: hops between the added span and the frame's end
  std::int32_t numOfOverlappingFrames = 2;  // v: frames that add up to one output hop
  Signal32 analysisWindow;
  Signal32 synthesisWindow;
  FourierTransform fourierTransform;
  std::list<Signal32> outputFrames;  // synthesised frames not yet fully added, oldest first
  SignalQueue<Signal32> inputQueue;  // input not yet consumed by framing

  // The spectral step may build its result from these list nodes, which hold
  // empty spectra: processBlock gives back the nodes of every list the step
  // returned once it has synthesised them.
  std::list<ComplexSignal32> spareSpectra;
  // Appends spectrum to list, in a spare node when there is one.
  void appendSpectrum(std::list<ComplexSignal32>& list, const ComplexSignal32& spectrum);

 private:
  // Moves the oldest pending frame's node to spareFrames.
  void retireOldestFrame();

  // Per-frame scratch, reused so a frame allocates only what it hands on.
  Signal32 frameBuffer;             // the W samples being analysed
  Signal32 analysisBuffer;          // windowed frame at the end of N samples, zeros first
  Signal32 synthesisBuffer;         // one inverse transform, N samples per channel
  std::list<Signal32> spareFrames;  // list nodes for synthesised frames, holding empty signals
};

}  // namespace orvan
