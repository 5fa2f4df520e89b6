#pragma once
// Reaches the parts of OrvanProcessor's spectral step that are private to it,
// so that the tests can check each on its own.

#include "OrvanProcessor.h"

namespace orvan {

class OrvanProcessorTestAccess {
 public:
  static ComplexSignal32 ensureChannelFormat(const OrvanProcessor& processor, const ComplexSignal32& frame,
                                             int numChannels) {
    return processor.ensureChannelFormat(frame, numChannels);
  }
  static ComplexSignal32 processSensitivity(const OrvanProcessor& processor, float sensitivity,
                                            const ComplexSignal32& frame) {
    return processor.processSensitivity(sensitivity, frame);
  }
  static bool isQueueEmpty(const OrvanProcessor& processor) { return processor.isQueueEmpty(); }
  // Without its pool, a processor of several models runs them one after
  // another on the calling thread.
  static void dropPool(OrvanProcessor& processor) { processor.threadPool.reset(); }
};

}  // namespace orvan
