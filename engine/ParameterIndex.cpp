/*
 * Maps a C-interface parameter index to a parameter and bus; an index that matches no case decodes
 * to Parameter::none.
 */
#include "ParameterIndex.h"

#include "OrvanEngine.h"

namespace orvan {

DecodedIndex decode(int index) {
  if (index >= -255 && index <= 255) {
    switch (index) {
      case ORVAN_PARAM_RESIDUAL_LEVEL:
        return {Parameter::residualLevel, 1};
      case ORVAN_PARAM_SENSITIVITY:
        return {Parameter::sensitivity, 0};
      case ORVAN_PARAM_MASK_EXTRAPOLATION_OFF:
        return {Parameter::maskExtrapolationOff, 0};
      default:
        return {};
    }
  }
  // Example: 300 % 256 gives bus 44, in the gain range; 600 gives bus 88, a sensitivity.
  const int bus = index % 256;
  if (index >= 256 && index <= 511) return {Parameter::busGain, bus};
  if (index >= 512 && index <= 767) return {Parameter::busSensitivity, bus};
  return {};
}

}  // namespace orvan
