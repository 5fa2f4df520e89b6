/*
 * orvan_host: streams an audio file through libOrvanEngine and writes the result.
 *
 *   orvan_host [-b blockSize] [-r residualDb] input output model [model ...]
 *
 * One model file makes a processor, several make a stem separator. The file is
 * added in host-sized blocks; the output stream is sample-aligned with the
 * input, so the host reads back exactly as many samples as it added (feeding
 * `latency` zeros at the end to flush the last ones out). The output is a WAV
 * file in the input's sample format (16- or 24-bit PCM stays so) where WAV can
 * hold it, else 32-bit float; it never replaces the input file or a model.
 */
#define _XOPEN_SOURCE 700 /* clock_gettime, realpath */

#include <OrvanEngine.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

enum { kMaxBlockSize = 1 << 20 };
/* The range of ORVAN_PARAM_RESIDUAL_LEVEL, as the help text states it. */
static const double kLowestResidualDb = -96.0, kHighestResidualDb = 0.0;

static void usage(FILE* to, const char* program) {
  fprintf(to,
          "usage: %s [-b blockSize] [-r residualDb] input output model [model ...]\n"
          "  -b  samples per block handed to the library, 1 to %d (default 512)\n"
          "  -r  residual level in dB, -96 to 0 (default: leave the model's mix)\n"
          "  -h, --help  print this and exit\n",
          program, kMaxBlockSize);
}

/* A block size: a whole number from 1 to kMaxBlockSize. */
static int parseBlockSize(const char* program, const char* text, int* value) {
  char* end = NULL;
  long parsed;
  errno = 0;
  parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    fprintf(stderr, "%s: -b needs a whole number of samples, not '%s'\n", program, text);
    return 0;
  }
  if (parsed < 1) {
    fprintf(stderr, "%s: -b needs a positive block size, not %ld\n", program, parsed);
    return 0;
  }
  if (parsed > kMaxBlockSize) {
    fprintf(stderr, "%s: -b %ld is above the largest block size, %d\n", program, parsed, kMaxBlockSize);
    return 0;
  }
  *value = (int)parsed;
  return 1;
}

/* A residual level: a number of dB within the parameter's range. The library
 * would clamp a level above 0 dB and ignore one that is not a number; the
 * host refuses both, so that what runs is what the user asked for. */
static int parseResidualLevel(const char* program, const char* text, float* value) {
  char* end = NULL;
  double parsed = strtod(text, &end);
  if (end == text || *end != '\0' || !(parsed >= kLowestResidualDb && parsed <= kHighestResidualDb)) {
    fprintf(stderr, "%s: -r needs a level in dB from %.0f to %.0f, not '%s'\n", program, kLowestResidualDb,
            kHighestResidualDb, text);
    return 0;
  }
  *value = (float)parsed;
  return 1;
}

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Output level: the RMS over the whole output and over its quietest 100 ms
 * (the noise floor a gate or denoiser is meant to lower), in dBFS. */
typedef struct Meter {
  double total, window, quietest;
  sf_count_t frames, windowFrames, windowLength;
} Meter;

static void meterAdd(Meter* m, const float* frames, int count, int channels) {
  for (int i = 0; i < count; ++i) {
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) sum += (double)frames[i * channels + c] * frames[i * channels + c];
    sum /= channels;
    m->total += sum;
    m->window += sum;
    ++m->frames;
    if (++m->windowFrames == m->windowLength) {
      if (m->quietest < 0.0 || m->window < m->quietest) m->quietest = m->window;
      m->window = 0.0;
      m->windowFrames = 0;
    }
  }
}

static double toDbfs(double meanSquare) { return meanSquare > 0.0 ? 10.0 * log10(meanSquare) : -INFINITY; }

/* Whether outputPath names the file at path: the same file (device and inode)
 * when both exist, else the same resolved path. Compares files, not strings,
 * so "./in.wav", a link to it or a path through ".." count. */
static int isSameFile(const char* path, const char* outputPath) {
  struct stat file, out;
  char resolved[PATH_MAX], outResolved[PATH_MAX];
  if (stat(path, &file) == 0 && stat(outputPath, &out) == 0)
    return file.st_dev == out.st_dev && file.st_ino == out.st_ino;
  return realpath(path, resolved) != NULL && realpath(outputPath, outResolved) != NULL &&
         strcmp(resolved, outResolved) == 0;
}

/* The library reports any model it cannot use as a NULL handle. A file that
 * cannot be opened or read is named here first, with the system's reason. */
static int canReadModel(const char* program, const char* path) {
  FILE* file = fopen(path, "rb");
  int failed, reason;
  if (file == NULL) {
    fprintf(stderr, "%s: cannot open the model '%s': %s\n", program, path, strerror(errno));
    return 0;
  }
  errno = 0;
  (void)getc(file); /* a directory opens, but does not read */
  failed = ferror(file);
  reason = errno;
  fclose(file);
  if (failed) {
    fprintf(stderr, "%s: cannot read the model '%s': %s\n", program, path, strerror(reason));
    return 0;
  }
  return 1;
}

/* A WAV file in the input's sample format where WAV can hold it, else float. */
static SF_INFO outputInfo(const SF_INFO* in) {
  SF_INFO info = *in;
  info.format = SF_FORMAT_WAV | (in->format & SF_FORMAT_SUBMASK);
  if (!sf_format_check(&info)) info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  return info;
}

/* Bits per sample of an integer PCM format; 0 for every other format. */
static int pcmBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

/* The output file. Integer PCM is converted here rather than by libsndfile,
 * whose clipping conversion does not round to nearest: that left about a third
 * of the samples one step low, so even audio that passed through unchanged
 * came back biased. */
typedef struct Writer {
  SNDFILE* file;
  int bits; /* of integer PCM output; 0 writes float */
  int* pcm; /* room for one block of integer samples */
} Writer;

/* Float samples as integer PCM, left-aligned in ints as libsndfile takes them:
 * scaled by 2^(bits - 1), the factor libsndfile reads them with, clipped to
 * full scale while still floating point and rounded to nearest (ties to even),
 * so a sample read and written back unchanged is the same sample. Powers of
 * two scale exactly, and a double holds the 32-bit full scale. */
static void toPcm(const float* samples, int* pcm, int count, int bits) {
  const double scale = ldexp(1.0, bits - 1);
  const long long step = 1LL << (32 - bits);
  for (int i = 0; i < count; ++i) {
    double v = (double)samples[i] * scale;
    if (isnan(v)) v = 0.0; /* reported as not finite; written as silence */
    if (v < -scale) v = -scale;
    if (v > scale - 1.0) v = scale - 1.0;
    pcm[i] = (int)(llrint(v) * step);
  }
}

static int writeFrames(Writer* writer, const float* frames, int count, int channels) {
  if (writer->bits == 0) return sf_writef_float(writer->file, frames, count) == count;
  toPcm(frames, writer->pcm, count * channels, writer->bits);
  return sf_writef_int(writer->file, writer->pcm, count) == count;
}

/* Reads what is pending, up to what the output file still needs; counts the
 * samples that are not finite. */
static int drain(void* processor, Writer* out, float* buffer, int channels, int blockSize,
                 sf_count_t* remaining, Meter* meter, sf_count_t* nonFinite) {
  while (*remaining > 0) {
    int pending = orvanGetNumOfPendingSamples(processor);
    int count = pending < blockSize ? pending : blockSize;
    if ((sf_count_t)count > *remaining) count = (int)*remaining;
    if (count <= 0) break;
    if (!orvanGetAudioInterleaved(processor, buffer, count)) return 0;
    for (int i = 0; i < count * channels; ++i) {
      if (!isfinite(buffer[i])) ++*nonFinite;
    }
    if (!writeFrames(out, buffer, count, channels)) return 0;
    meterAdd(meter, buffer, count, channels);
    *remaining -= count;
  }
  return 1;
}

int main(int argc, char** argv) {
  int blockSize = 512;
  int setResidual = 0;
  float residualDb = 0.0f;
  int arg = 1;
  while (arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0') {
    if (strcmp(argv[arg], "-h") == 0 || strcmp(argv[arg], "--help") == 0) {
      usage(stdout, argv[0]);
      return 0;
    }
    if (strcmp(argv[arg], "-b") == 0 && arg + 1 < argc) {
      if (!parseBlockSize(argv[0], argv[arg + 1], &blockSize)) return 2;
      arg += 2;
    } else if (strcmp(argv[arg], "-r") == 0 && arg + 1 < argc) {
      if (!parseResidualLevel(argv[0], argv[arg + 1], &residualDb)) return 2;
      setResidual = 1;
      arg += 2;
    } else {
      fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[arg]);
      usage(stderr, argv[0]);
      return 2;
    }
  }
  if (argc - arg < 3) {
    usage(stderr, argv[0]);
    return 2;
  }
  const char* inputPath = argv[arg];
  const char* outputPath = argv[arg + 1];
  const char** modelPaths = (const char**)&argv[arg + 2];
  int numModels = argc - arg - 2;
  if (isSameFile(inputPath, outputPath)) {
    fprintf(stderr, "%s: the output '%s' is the input file; name another output\n", argv[0], outputPath);
    return 2;
  }
  for (int m = 0; m < numModels; ++m) {
    if (isSameFile(modelPaths[m], outputPath)) {
      fprintf(stderr, "%s: the output '%s' is the model file '%s'; name another output\n", argv[0],
              outputPath, modelPaths[m]);
      return 2;
    }
  }

  SF_INFO inInfo;
  memset(&inInfo, 0, sizeof inInfo);
  SNDFILE* in = sf_open(inputPath, SFM_READ, &inInfo);
  if (in == NULL) {
    fprintf(stderr, "cannot open '%s': %s\n", inputPath, sf_strerror(NULL));
    return 1;
  }
  int channels = inInfo.channels;
  double rate = (double)inInfo.samplerate;
  for (int m = 0; m < numModels; ++m) {
    if (!canReadModel(argv[0], modelPaths[m])) {
      sf_close(in);
      return 1;
    }
  }

  void* processor = numModels == 1 ? orvanCreateProcessor(modelPaths[0], channels, rate)
                                   : orvanCreateStemSeparator(numModels, modelPaths, channels, rate);
  if (processor == NULL) {
    fprintf(stderr, "the library refused the model%s (%d channel%s at %.0f Hz)\n", numModels == 1 ? "" : "s",
            channels, channels == 1 ? "" : "s", rate);
    sf_close(in);
    return 1;
  }
  if (setResidual) orvanSetParameterValue(processor, ORVAN_PARAM_RESIDUAL_LEVEL, residualDb);

  SF_INFO outInfo = outputInfo(&inInfo);
  Writer out = {sf_open(outputPath, SFM_WRITE, &outInfo), pcmBits(outInfo.format), NULL};
  if (out.file == NULL) {
    fprintf(stderr, "cannot write '%s': %s\n", outputPath, sf_strerror(NULL));
    orvanDeleteProcessor(processor);
    sf_close(in);
    return 1;
  }
  /* Formats that libsndfile encodes from float itself (mu-law, ADPCM, ...)
   * clip samples beyond full scale rather than wrap them around. */
  sf_command(out.file, SFC_SET_CLIPPING, NULL, SF_TRUE);

  OrvanProcessorInfo info;
  orvanGetProcessorInfo(processor, &info);
  int latency = info.latency;
  printf("latency: %d samples (%.1f ms)\n", latency, 1000.0 * latency / rate);
  int numBusses = orvanGetNumOfOutputBusses(processor);
  for (int b = 0; b < numBusses; ++b) {
    char name[64];
    orvanGetOutputBusName(processor, b, name, (int)sizeof name - 1);
    name[sizeof name - 1] = '\0';
    printf("bus %d: %s\n", b, name);
  }

  float* buffer = malloc(sizeof(float) * (size_t)blockSize * (size_t)channels);
  out.pcm = malloc(sizeof(int) * (size_t)blockSize * (size_t)channels);
  if (buffer == NULL || out.pcm == NULL) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  sf_count_t remaining = inInfo.frames;
  Meter meter = {0.0, 0.0, -1.0, 0, 0, inInfo.samplerate / 10 > 0 ? inInfo.samplerate / 10 : 1};
  int ok = 1;
  sf_count_t nonFinite = 0;
  double busy = 0.0;
  for (;;) {
    sf_count_t got = sf_readf_float(in, buffer, blockSize);
    if (got <= 0) break;
    double start = seconds();
    orvanAddAudioInterleaved(processor, buffer, (int)got);
    busy += seconds() - start;
    if (!drain(processor, &out, buffer, channels, blockSize, &remaining, &meter, &nonFinite)) ok = 0;
  }
  /* Flush: zeros push the last input samples out of the processor. */
  memset(buffer, 0, sizeof(float) * (size_t)blockSize * (size_t)channels);
  for (sf_count_t flushed = 0; ok && remaining > 0 && flushed <= latency + blockSize; flushed += blockSize) {
    orvanAddAudioInterleaved(processor, buffer, blockSize);
    if (!drain(processor, &out, buffer, channels, blockSize, &remaining, &meter, &nonFinite)) ok = 0;
  }
  if (remaining > 0) ok = 0;

  double audioSeconds = (double)inInfo.frames / rate;
  printf("processed %.2f s of audio in %.3f s: real-time factor %.1f\n", audioSeconds, busy,
         busy > 0.0 ? audioSeconds / busy : 0.0);
  if (meter.frames > 0) {
    printf("output level: %.1f dBFS RMS", toDbfs(meter.total / (double)meter.frames));
    if (meter.quietest >= 0.0)
      printf(", quietest 100 ms: %.1f dBFS", toDbfs(meter.quietest / (double)meter.windowLength));
    printf("\n");
  }
  printf("output: %s\n", outputPath);

  free(out.pcm);
  free(buffer);
  orvanDeleteProcessor(processor);
  sf_close(out.file);
  sf_close(in);
  if (!ok) {
    fprintf(stderr, "could not write the whole output\n");
    return 1;
  }
  if (nonFinite > 0) {
    fprintf(stderr,
            "%s: %lld output samples are not finite numbers (NaN or infinite): the output is not usable\n",
            argv[0], (long long)nonFinite);
    return 1;
  }
  return 0;
}
