#pragma once
// What a parameter index of the C interface addresses: the residual level
// (ORVAN_PARAM_RESIDUAL_LEVEL, bus 1), the sensitivity of bus 0
// (ORVAN_PARAM_SENSITIVITY), the mask-extrapolation switch
// (ORVAN_PARAM_MASK_EXTRAPOLATION_OFF), and per bus b the gain (256 + b) and
// the sensitivity (512 + b). Every other index addresses nothing.

namespace orvan {

enum class Parameter { none, residualLevel, sensitivity, maskExtrapolationOff, busGain, busSensitivity };

struct DecodedIndex {
  Parameter parameter = Parameter::none;
  int bus = 0;  // the bus whose gain or sensitivity the index addresses
};

DecodedIndex decode(int index);

}  // namespace orvan
