#pragma once
// Basic types of the run-time layer: text is UTF-8 in std::string, raw bytes
// are TBytes, and the integer widths keep the names the library's design uses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

using String = std::string;
using TBytes = std::vector<uint8_t>;

using Byte = uint8_t;
using ShortInt = int8_t;
using Word = uint16_t;
using SmallInt = int16_t;
using Cardinal = uint32_t;
using LongWord = uint32_t;
using Integer = int32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using NativeInt = intptr_t;
using NativeUInt = uintptr_t;
using WordBool = uint16_t;  // 0 false, anything else true; the library writes 0xFFFF
using PByte = uint8_t*;
using Pointer = void*;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

constexpr WordBool WordBoolTrue = 0xFFFF;

}  // namespace tarn
