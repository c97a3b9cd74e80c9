#pragma once
// Bytes as lower-case hexadecimal digits and back, the form in which
// hashlib and the other tools behind the expected values print them.
#include <string>

#include "framework/rtl/Types.h"

namespace tarn_test {

inline tarn::String LowerHex(const tarn::TBytes& B) {
  static const char kDigits[] = "0123456789abcdef";
  tarn::String s;
  for (uint8_t c : B) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// A text's bytes as upper-case digits, as the server's HEX() gives them.
inline tarn::String UpperHex(const tarn::String& S) {
  static const char kDigits[] = "0123456789ABCDEF";
  tarn::String h;
  for (unsigned char c : S) {
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

// Pairs of digits as bytes (a last lone digit is dropped).
inline tarn::TBytes FromHex(const tarn::String& H) {
  tarn::TBytes b;
  for (size_t i = 0; i + 1 < H.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(H.substr(i, 2), nullptr, 16)));
  return b;
}

}  // namespace tarn_test
