/* The README's constant-delay pattern, run as a host would: at several block
 * sizes and host rates, on a model in direct mode (square-root Hann windows)
 * and on the noise gate (Hann windows), the host's output is its input delayed
 * by exactly info.latency samples; after a reset, again. The info record
 * holds the model's own rate, hop and channel count and the latency at the
 * host rate.
 * Usage: constant_delay <folder with passthrough.model and noisegate.model> */
#include <OrvanEngine.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* README: constant delay, begin */
/* Adds one block and fills `out` with as many samples: the host's output is
 * its input delayed by exactly info.latency samples, at any block size. Start
 * with *zerosLeft = info.latency (and again after orvanResetProcessorState).
 * Output comes in whole hops, so what is pending jumps; the first
 * info.latency samples out are silence, and after them enough is pending
 * every time. */
static bool processBlock(void* processor, int channels, int* zerosLeft, const float* in, float* out,
                         int numSamples) {
  int zeros = *zerosLeft < numSamples ? *zerosLeft : numSamples;
  orvanAddAudioInterleaved(processor, in, numSamples);
  memset(out, 0, sizeof(float) * (size_t)zeros * (size_t)channels);
  *zerosLeft -= zeros;
  return orvanGetAudioInterleaved(processor, out + (size_t)zeros * (size_t)channels, numSamples - zeros);
}
/* README: constant delay, end */

enum { kChannels = 2, kLength = 6000 };

static float input[kLength * kChannels];
static float output[kLength * kChannels];

/* Streams the input through in blocks of blockSize; checks every sample. */
static void streamAndCheck(void* processor, int latency, int blockSize) {
  int zerosLeft = latency;
  int start, i;
  for (start = 0; start < kLength; start += blockSize) {
    int count = kLength - start < blockSize ? kLength - start : blockSize;
    CHECK(processBlock(processor, kChannels, &zerosLeft, input + start * kChannels,
                       output + start * kChannels, count));
  }
  for (i = 0; i < kLength * kChannels; ++i) {
    float expected = i < latency * kChannels ? 0.0f : input[i - latency * kChannels];
    if (fabsf(output[i] - expected) > 1e-4f) {
      fprintf(stderr, "block %d: sample %d of channel %d is %g, not %g\n", blockSize, i / kChannels,
              i % kChannels, output[i], expected);
      ++failures;
      return;
    }
  }
}

int main(int argc, char** argv) {
  static const char* const models[] = {"passthrough.model", "noisegate.model"};
  static const int hops[] = {256, 256};
  static const int hopsOfLatency[] = {2, 3}; /* square-root Hann, Hann */
  static const double rates[] = {44100.0, 48000.0, 96000.0};
  static const int blockSizes[] = {1, 100, 128, 256, 480, 512, 1000};
  char path[4096];
  int m, r, b, i;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder with the models>\n", argv[0]);
    return 2;
  }
  for (i = 0; i < kLength * kChannels; ++i)
    input[i] = 0.25f * sinf(0.013f * (float)i) + 0.05f * sinf(0.7f * (float)i);

  for (m = 0; m < 2; ++m) {
    snprintf(path, sizeof path, "%s/%s", argv[1], models[m]);
    for (r = 0; r < 3; ++r) {
      OrvanProcessorInfo info;
      void* processor = orvanCreateProcessor(path, kChannels, rates[r]);
      CHECK(processor != NULL);
      if (processor == NULL) continue;
      orvanGetProcessorInfo(processor, &info);
      CHECK(info.sampleRate == 48000.0 && info.hopSize == hops[m] && info.numOfChannels == 1);
      CHECK(info.latency == hopsOfLatency[m] * hops[m] * (rates[r] > 48000.0 ? 2 : 1));
      for (b = 0; b < (int)(sizeof blockSizes / sizeof blockSizes[0]); ++b) {
        streamAndCheck(processor, info.latency, blockSizes[b]);
        orvanResetProcessorState(processor);
      }
      orvanDeleteProcessor(processor);
    }
  }

  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("constant delay: all checks passed\n");
  return 0;
}
