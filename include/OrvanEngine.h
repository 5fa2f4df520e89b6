/*
 * libOrvanEngine: real-time neural audio processing.
 *
 * Plain C interface. The header compiles as C99, C11, C17 and C23, and as
 * C++11, C++14, C++17, C++20 and C++23; not as C++98 or C++03, which lack
 * static_assert. Every function runs on the caller's thread. Functions called
 * from C++ may let a C++ exception through where noted; C hosts never pass
 * arguments that would raise one.
 *
 * What every call takes for granted (nothing checks it, and a call that breaks
 * it may crash or corrupt memory):
 * - A live handle: the processor functions need a processor handle from
 *   orvanCreateProcessor or orvanCreateStemSeparator that has not been
 *   deleted, the model functions a model handle from orvanCreateModel likewise.
 *   A processor handle is not a model handle, nor the other way round.
 *   orvanGetParameterRange does not use its handle (any value will do, NULL
 *   included) and orvanGetVectorArithmeticWrapperName takes none.
 * - NULL: orvanDeleteProcessor and orvanDeleteModel accept it and do nothing.
 *   No other pointer argument may be NULL; a null model path throws
 *   std::logic_error, which a C host cannot catch.
 * - Buffers of the stated size: minValue, maxValue and info point to
 *   writable objects; buffer to bufferSize writable bytes; the audio buffers
 *   hold numSamples samples of every channel (writable for the get calls);
 *   shape holds numDims ints; orvanAddTensor's data holds the product of the
 *   dims in floats, and orvanGetTensor's has room for every value of the
 *   result.
 * - orvanCreateStemSeparator: modelFilePaths holds numModels paths.
 * Indices are harmless: a bus or parameter index outside the lists reads as
 * 0 or an empty name and changes nothing (see the parameter functions for
 * what the range function writes).
 */
#ifndef ORVAN_ENGINE_H
#define ORVAN_ENGINE_H

#if defined(_WIN32)
#define ORVAN_API
#else
#define ORVAN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stdbool.h>
#include <stddef.h>
#endif

/* ------------------------------------------------------------------ records */

/* Filled by orvanGetProcessorInfo on a processor handle. sampleRate, windowSize
 * and hopSize are the first model's own values; latency counts samples at the
 * host rate (blocks of one sample). */
typedef struct OrvanProcessorInfo {
  double sampleRate;
  int numOfChannels;
  int latency;
  int windowSize;
  int hopSize;
} OrvanProcessorInfo;

/* ------------------------------------------------------------------ parameters */

/* Level of bus 1 (the residual of a single-bus model) in dB, -96 to 0; setting it
 * also holds bus 0 at unity gain. */
#define ORVAN_PARAM_RESIDUAL_LEVEL 1
/* Sensitivity of bus 0, -100 to 100. */
#define ORVAN_PARAM_SENSITIVITY 2
/* Read only: 1 while mask extrapolation is off, 0 while it is on. */
#define ORVAN_PARAM_MASK_EXTRAPOLATION_OFF 3
/* Linear gain of bus b: ORVAN_PARAM_BUS_GAIN + b, 0 to 100. A processor has
 * at most 16 buses, the residual included: b from 0 to 15. */
#define ORVAN_PARAM_BUS_GAIN 256
/* Sensitivity of bus b: ORVAN_PARAM_BUS_SENSITIVITY + b, -100 to 100. */
#define ORVAN_PARAM_BUS_SENSITIVITY 512

/* ------------------------------------------------------------------ processors
 *
 * A processor handle comes from orvanCreateProcessor (one model file) or
 * orvanCreateStemSeparator (several, run side by side) and is released with
 * orvanDeleteProcessor. Audio is added in blocks of any size (planar or
 * interleaved, numChannels channels) and read back in blocks of any size once
 * pending; the output stream is the input stream, processed and sample-aligned,
 * available `latency` samples later. Calls on one handle must not overlap,
 * except the parameter functions, which any thread may call at any time.
 *
 * Exceptions (C++ hosts): creation throws std::length_error for a negative
 * numModels or numChannels and std::logic_error for a null model path; the add
 * calls throw nothing but std::bad_alloc: creation runs every model on frames
 * of silence and refuses one whose processing could fail. std::bad_alloc may
 * come from any call that allocates. For a C host an exception ends the
 * process, so it refuses bad input through the create calls' NULL.
 *
 * Real time: once a stream has delivered its first output and seen its largest
 * block, the add, get, pending-count and reset calls make no heap allocation,
 * take no page fault, take no lock but the hand-off to a stem separator's
 * workers and do no I/O; the same holds for the tensor calls once a tensor of
 * the same shape has been pushed.
 * Floating point: the add calls set flush-to-zero and denormals-are-zero on
 * the calling thread for their duration and put the thread's MXCSR back as it
 * was before they return, also when they throw; a stem separator's worker
 * threads run with both set. The parameter calls are real-time safe from any
 * thread. Creation, deletion and the information calls are not.
 *
 * Bounds: before any audio flows the library plans what each model does with
 * a frame, layer by layer, and what the processor does around it at the
 * host's rate and channel count. Creation refuses (NULL) a processor that
 * would cost more than 18e9 multiply-add equivalents per second of host audio
 * (the layers' multiply-adds in vector lanes of 16 floats, an STFT forward
 * transform per host channel and an inverse per output channel per hop at
 * 1.5 N log2 N each, packing, unpacking, shaping and mixing every bus per bin,
 * a stem separator's hand-off of each frame to its workers, and streamed
 * values, transcendental functions and calls priced in multiply-adds; a
 * model of any shape at the bound runs at one and a half to twice real time
 * on one core), keep more than 1 GiB, have a latency of more than 10 seconds at the
 * host rate, or cost more than two seconds' worth of that work to probe. */

/* A processor for one model file and a host stream of numChannels channels at
 * sampleRate; NULL when the file cannot be opened or read, or is not a valid
 * model (as for orvanCreateModel); when the model fails on frames of silence
 * (it throws, its output is narrower than its buses, does not come once a
 * frame, or comes more than 64 frames after its latency); when its blocking
 * cannot be framed at this rate or the processor would pass a bound above at
 * this rate and channel count; when it declares no bus besides its residual or
 * more than 15; and when numChannels is 0 or sampleRate is not a positive
 * number. */
ORVAN_API void* orvanCreateProcessor(const char* modelFilePath, int numChannels, double sampleRate);
/* The same for numModels files whose models must agree on window, hop, sample
 * rate and channel layouts, and declare from 1 to 15 buses in all besides
 * their residuals; NULL also for numModels 0, and when a worker thread (one
 * per model, for two or more) cannot be started. */
ORVAN_API void* orvanCreateStemSeparator(int numModels, const char** modelFilePaths, int numChannels,
                                         double sampleRate);
/* NULL does nothing. */
ORVAN_API void orvanDeleteProcessor(void* processor);

/* channels: numChannels pointers to numSamples floats each. A negative
 * numSamples adds nothing. */
ORVAN_API void orvanAddAudio(void* processor, const float* const* channels, int numSamples);
/* samples: numSamples frames of numChannels floats. */
ORVAN_API void orvanAddAudioInterleaved(void* processor, const float* samples, int numSamples);
/* Samples per channel ready to be read. */
ORVAN_API int orvanGetNumOfPendingSamples(void* processor);
/* Reads exactly numSamples samples per channel; false, reading nothing, when
 * fewer are pending or numSamples is negative. */
ORVAN_API bool orvanGetAudio(void* processor, float* const* channels, int numSamples);
ORVAN_API bool orvanGetAudioInterleaved(void* processor, float* samples, int numSamples);
/* Drops all audio in flight; models, formats and parameters stay. */
ORVAN_API void orvanResetProcessorState(void* processor);

/* Parameters (see the ORVAN_PARAM_ indices). Indices 256 + b and 512 + b
 * address bus b for b from 0 to 255, but only buses 0 to 15 exist: for b from
 * 16 to 255 the value reads 0 and setting it changes nothing, while the range
 * function still writes a gain's range (0 to 100) or a sensitivity's (-100 to
 * 100). Every index other than 1, 2, 3 and 256 to 767 names nothing: it reads
 * 0, changes nothing and leaves the range outputs untouched, as index 3 (read
 * only) does for the range and for setting. Setting a value
 * that is not finite (NaN, +-infinity) changes nothing. Sensitivities are
 * clamped to -100..100, negative gains become 0 and a residual level above 0 dB
 * stores unity gain; a bus gain above 100 is stored as it is. */
ORVAN_API float orvanGetParameterValue(void* processor, int index);
ORVAN_API void orvanSetParameterValue(void* processor, int index, float value);
ORVAN_API void orvanGetParameterRange(void* processor, int index, float* minValue, float* maxValue);

/* Model buses of all models plus the residual bus. */
ORVAN_API int orvanGetNumOfOutputBusses(void* processor);
/* Zero-fills bufferSize bytes, then copies at most bufferSize characters of the
 * name (so a name that long is not terminated); empty for a bus outside the list. */
ORVAN_API void orvanGetOutputBusName(void* processor, int busIndex, char* buffer, int bufferSize);
ORVAN_API void orvanGetProcessorInfo(void* processor, OrvanProcessorInfo* info);
/* The name of the vector-arithmetic backend, copied like a bus name. */
ORVAN_API void orvanGetVectorArithmeticWrapperName(char* buffer, int bufferSize);

/* ------------------------------------------------------------------------
 * Models, tensor by tensor
 *
 * One model alone, without the STFT or the bus mixing: the host pushes raw
 * float tensors into the model's input and reads back what reached its output.
 * Order of calls: orvanCreateModel; any number of orvanAddTensor, each followed
 * by orvanGetResultTensorShape and orvanGetTensor to read its output;
 * orvanResetModelState between independent streams; orvanDeleteModel last.
 * Different handles may be used on different threads at once; calls on one
 * handle must not overlap. A processor handle is not a model handle.
 *
 * From C++, these calls let exceptions through as noted; besides those, any
 * call that computes may throw std::bad_alloc, and a failing vector operation
 * throws std::runtime_error.
 * ---------------------------------------------------------------------- */

/* A model's own header values, at the model's sample rate; filled by the C++
 * overload of orvanGetProcessorInfo. 32 bytes; the 4 bytes after
 * latencyInFrames are padding and written as 0. */
typedef struct OrvanModelInfo {
  double sampleRate;
  int numOfChannels; /* input channels */
  int fftSize;
  int windowSize;
  int hopSize;
  int latencyInFrames;
} OrvanModelInfo;

#ifdef __cplusplus
static_assert(sizeof(OrvanModelInfo) == 32, "OrvanModelInfo is 32 bytes");
#else
typedef char OrvanModelInfoIs32Bytes[sizeof(OrvanModelInfo) == 32 ? 1 : -1];
#endif

/* A new model handle for the model file at modelFilePath, or NULL when the file
 * cannot be opened or is not a valid model file, graphs included whose memory
 * could grow with every push: a layer that joins inputs delivering slices at
 * different rates, or layers that would hold too much. A null path throws
 * std::logic_error. */
ORVAN_API void* orvanCreateModel(const char* modelFilePath);

/* Releases a model handle and everything it holds; NULL does nothing. */
ORVAN_API void orvanDeleteModel(void* model);

/* Pushes one tensor through the model: numDims dims taken from shape, values
 * read row-major from data. Model tensors have 3 dims, [time slices,
 * features, columns]; several slices stand for consecutive frames. What
 * reaches the model's output, stacked along the first dim, becomes the result
 * that the two calls below read; it replaces the previous result, also when
 * nothing came out.
 * Layers that keep past slices (convolutions) keep the features and columns
 * of the first slices they receive for the handle's life; a reset keeps them.
 * Throws std::length_error for a negative numDims; std::invalid_argument for
 * numDims 1, 2 or above 3, a negative dim, more than 65536 slices without
 * values, a tensor that does not fit the model's layers (or the shape they
 * took), or outputs that cannot be stacked. Runs with flush-to-zero and
 * denormals-are-zero set on the calling thread and puts its MXCSR back as it
 * was, as the add calls do. */
ORVAN_API void orvanAddTensor(void* model, const float* data, int numDims, const int* shape);

/* When numDims equals the number of dims of the result, writes them to shape
 * and returns true; otherwise returns false and writes nothing. */
ORVAN_API bool orvanGetResultTensorShape(void* model, int numDims, int* shape);

/* Writes the result's values (product of its dims, row-major) to data and
 * returns true; false, writing nothing, when the result is empty. The result
 * stays, so it can be read again. */
ORVAN_API bool orvanGetTensor(void* model, float* data);

/* Clears the model's streaming state, as right after loading; weights and the
 * last result stay. */
ORVAN_API void orvanResetModelState(void* model);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(OrvanProcessorInfo) == 24, "OrvanProcessorInfo is 24 bytes");

/* Fills info with the model's header values (C++ hosts only: an overload of
 * the processor function of the same name). */
ORVAN_API void orvanGetProcessorInfo(void* model, OrvanModelInfo* info);
#else
/* C99 has no static_assert: an array of negative size fails the build instead. */
typedef char OrvanProcessorInfoIs24Bytes[sizeof(OrvanProcessorInfo) == 24 ? 1 : -1];
#endif

#endif /* ORVAN_ENGINE_H */
