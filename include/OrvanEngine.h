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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVAN_ENGINE_H */
