/* The C hosts' check: reports a failed condition with its place and counts it;
 * main returns non-zero when any failed. */
#ifndef ORVAN_TESTS_C_CHECK_H
#define ORVAN_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

#endif
