/* A C99 host of the processor functions: creates a processor on a pass-through
 * model, streams audio through it planar and interleaved, and checks that the
 * output is the input delayed by the reported latency, the parameters (indices
 * beyond the buses included) and the information functions. The build also
 * compiles it under every C and C++ standard the header names.
 * Usage: processor_interface <folder with the models> */
#include <OrvanEngine.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

enum { kChannels = 2, kLength = 4000, kBlock = 123 };

int main(int argc, char** argv) {
  char path[4096];
  float input[kChannels][kLength];
  float output[kChannels][kLength];
  float frames[kBlock * kChannels];
  int written = 0;
  int start, c, i;
  OrvanProcessorInfo info;
  void* processor;
  float low = 7.0f, high = 8.0f;
  char name[16];

  if (argc < 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "%s/passthrough.model", argv[1]);

  CHECK(orvanCreateProcessor("/nonexistent/model", kChannels, 48000.0) == NULL);
  CHECK(orvanCreateProcessor(path, 0, 48000.0) == NULL);
  processor = orvanCreateProcessor(path, kChannels, 48000.0);
  if (processor == NULL) {
    fprintf(stderr, "cannot create a processor on %s\n", path);
    return 1;
  }

  orvanGetProcessorInfo(processor, &info);
  CHECK(info.sampleRate == 48000.0);
  CHECK(info.latency > 0);
  CHECK(orvanGetNumOfOutputBusses(processor) == 2);
  orvanGetOutputBusName(processor, 1, name, (int)sizeof name);
  CHECK(strcmp(name, "Residual") == 0);
  orvanGetVectorArithmeticWrapperName(name, (int)sizeof name);
  CHECK(name[0] != '\0');
  CHECK(orvanGetParameterValue(processor, ORVAN_PARAM_BUS_GAIN) == 1.0f);
  orvanGetParameterRange(processor, ORVAN_PARAM_RESIDUAL_LEVEL, &low, &high);
  CHECK(low == -96.0f && high == 0.0f);

  /* Indices beyond the list are harmless: buses 16 to 255 read 0 and ignore
   * writes, yet report a gain's or a sensitivity's range; the read-only index
   * and indices that name nothing leave the range outputs as they were. The
   * range function does not use its handle. */
  {
    static const struct {
      int index;
      float low, high;
    } ranges[] = {{ORVAN_PARAM_BUS_GAIN + 16, 0.0f, 100.0f},
                  {ORVAN_PARAM_BUS_GAIN + 255, 0.0f, 100.0f},
                  {ORVAN_PARAM_BUS_SENSITIVITY + 16, -100.0f, 100.0f},
                  {ORVAN_PARAM_BUS_SENSITIVITY + 255, -100.0f, 100.0f},
                  {ORVAN_PARAM_MASK_EXTRAPOLATION_OFF, 7.0f, 8.0f},
                  {0, 7.0f, 8.0f},
                  {255, 7.0f, 8.0f},
                  {768, 7.0f, 8.0f},
                  {-256, 7.0f, 8.0f}};
    for (i = 0; i < (int)(sizeof ranges / sizeof ranges[0]); ++i) {
      low = 7.0f;
      high = 8.0f;
      orvanGetParameterRange(NULL, ranges[i].index, &low, &high);
      CHECK(low == ranges[i].low && high == ranges[i].high);
      if (ranges[i].index == ORVAN_PARAM_MASK_EXTRAPOLATION_OFF) continue;
      orvanSetParameterValue(processor, ranges[i].index, 5.0f);
      CHECK(orvanGetParameterValue(processor, ranges[i].index) == 0.0f);
    }
    CHECK(orvanGetParameterValue(processor, ORVAN_PARAM_BUS_GAIN) == 1.0f);
    CHECK(orvanGetParameterValue(processor, ORVAN_PARAM_BUS_SENSITIVITY) == 0.0f);
  }

  for (c = 0; c < kChannels; ++c)
    for (i = 0; i < kLength; ++i) input[c][i] = 0.5f * (float)sin(0.01 * (double)i * (double)(c + 1));

  /* Odd blocks go in planar, even ones interleaved; the host reads what it
   * needs to stay `latency` samples behind. */
  for (start = 0; start < kLength; start += kBlock) {
    int count = kLength - start < kBlock ? kLength - start : kBlock;
    int wanted;
    if ((start / kBlock) % 2) {
      const float* rows[kChannels];
      for (c = 0; c < kChannels; ++c) rows[c] = &input[c][start];
      orvanAddAudio(processor, rows, count);
    } else {
      for (i = 0; i < count; ++i)
        for (c = 0; c < kChannels; ++c) frames[i * kChannels + c] = input[c][start + i];
      orvanAddAudioInterleaved(processor, frames, count);
    }
    wanted = start + count - info.latency - written;
    if (wanted <= 0) continue;
    CHECK(orvanGetNumOfPendingSamples(processor) >= wanted);
    CHECK(orvanGetAudioInterleaved(processor, frames, wanted));
    for (i = 0; i < wanted; ++i)
      for (c = 0; c < kChannels; ++c) output[c][written + i] = frames[i * kChannels + c];
    written += wanted;
  }
  for (c = 0; c < kChannels; ++c)
    for (i = 0; i < written; ++i) CHECK(fabsf(output[c][i] - input[c][i]) < 1e-5f);

  {
    /* Asking for more than is pending takes and writes nothing. */
    float* rows[kChannels];
    int pending = orvanGetNumOfPendingSamples(processor);
    for (c = 0; c < kChannels; ++c) {
      rows[c] = output[c];
      output[c][0] = 7.0f;
    }
    CHECK(pending < kLength);
    if (pending < kLength) {
      CHECK(!orvanGetAudio(processor, rows, pending + 1));
      CHECK(output[0][0] == 7.0f && output[1][0] == 7.0f);
      CHECK(orvanGetNumOfPendingSamples(processor) == pending);
    }
  }
  orvanResetProcessorState(processor);
  CHECK(orvanGetNumOfPendingSamples(processor) == 0);
  orvanDeleteProcessor(processor);
  orvanDeleteProcessor(NULL);

  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("processor interface: all checks passed\n");
  return 0;
}
