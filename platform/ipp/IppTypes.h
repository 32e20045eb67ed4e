// Scalar types and status codes of the vector library, as the engine's code names them.
#pragma once

#include <cstdint>

using Ipp8u = std::uint8_t;
using Ipp16s = std::int16_t;
using Ipp16u = std::uint16_t;
using Ipp32s = std::int32_t;
using Ipp32u = std::uint32_t;
using Ipp64s = std::int64_t;
using Ipp32f = float;
using Ipp64f = double;

using IppStatus = int;

// Status codes: 0 is success, negative values are errors, positive ones warnings.
enum : int {
  ippStsNoErr = 0,
  ippStsBadArgErr = -5,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsMemAllocErr = -9,
  ippStsDivByZeroErr = -10,
  ippStsDataTypeErr = -12,
  ippStsContextMatchErr = -13,
  ippStsFftOrderErr = -15,
  ippStsFftFlagErr = -16,
  ippStsFIRLenErr = -26,
  ippStsAlgTypeErr = -228,
};

// Element types named by size queries.
enum IppDataType { ipp8u = 1, ipp16s = 4, ipp32s = 6, ipp32f = 13, ipp64f = 19 };

// Convolution method of a filter: the library's choice, direct, or FFT-based.
enum IppAlgType { ippAlgAuto = 0x00000000, ippAlgDirect = 0x00000001, ippAlgFFT = 0x00000002 };

// Speed or accuracy preference of a set-up.
enum IppHintAlgorithm { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };
