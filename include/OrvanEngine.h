/*
 * libOrvanEngine: real-time neural audio processing.
 *
 * Plain C interface; valid C99 and C++. Every function runs on the caller's
 * thread. Functions called from C++ may let a C++ exception through where
 * noted; C hosts never pass arguments that would raise one.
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
 * cannot be opened or is not a valid model file. A null path throws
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
 * Throws std::length_error for a negative numDims; std::invalid_argument for
 * numDims 1, 2 or above 3, a negative dim, a tensor that does not fit the
 * model's layers, or outputs that cannot be stacked. */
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

/* Fills info with the model's header values (C++ hosts only: an overload of
 * the processor function of the same name). */
ORVAN_API void orvanGetProcessorInfo(void* model, OrvanModelInfo* info);
#endif

#endif /* ORVAN_ENGINE_H */
