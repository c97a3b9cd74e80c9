// Mask compilation and matching over code points.
#include "client/TarnExtMask.h"

#include "framework/rtl/Format.h"

namespace tarn {

namespace {

constexpr char32_t kSetOpen = 0x85;
constexpr char32_t kEscape = 0x86;
constexpr char32_t kSetClose = 0x87;
constexpr char32_t kNegate = ')';
constexpr char32_t kRange = '7';
// A byte that starts no valid UTF-8 sequence keeps its identity apart from
// every real character.
constexpr char32_t kRawByte = 0x110000;
// At most this many states may carry a many-character wildcard.
constexpr size_t kMaxSkips = 30;

std::u32string Decode(const String& S) {
  std::u32string out;
  out.reserve(S.size());
  const auto* p = reinterpret_cast<const unsigned char*>(S.data());
  const size_t n = S.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(kRawByte + c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

char32_t UpperAscii(char32_t C) { return C >= 'a' && C <= 'z' ? C - 32 : C; }

}  // namespace

TExtMask::TExtMask(const String& Mask, bool CaseSensitive, char32_t Many, char32_t One)
    : FCaseSensitive(CaseSensitive) {
  std::u32string m = Decode(Mask);
  if (!CaseSensitive)
    for (char32_t& c : m) c = UpperAscii(c);
  auto invalid = [&](size_t At) {
    throw EExtMaskException(Format("'%s' is an invalid mask at (%d)", Mask, static_cast<int>(At + 1)));
  };
  bool skip = false;
  size_t skips = 0;
  auto write = [&](TState S, size_t At) {
    S.SkipTo = skip;
    if (skip && ++skips > kMaxSkips) invalid(At);
    skip = false;
    FMask.push_back(std::move(S));
  };
  for (size_t i = 0; i < m.size(); ++i) {
    const char32_t c = m[i];
    if (c == Many) {
      skip = true;
    } else if (c == One) {
      // Directly after a many-character wildcard it adds nothing.
      if (!skip) write(TState{.Kind = mkAny}, i);
    } else if (c == kSetOpen) {
      const size_t at = i;
      TState s{.Kind = mkSet};
      ++i;
      if (i < m.size() && m[i] == kNegate) {
        s.Negate = true;
        ++i;
      }
      bool closed = false;
      for (; i < m.size(); ++i) {
        if (m[i] == kSetClose) {
          closed = true;
          break;
        }
        if (m[i] == kRange) {
          if (s.Ranges.empty() || i + 1 >= m.size() || m[i + 1] == kSetClose) invalid(i);
          s.Ranges.back().second = m[++i];
          continue;
        }
        s.Ranges.emplace_back(m[i], m[i]);
      }
      if (!closed || s.Ranges.empty()) invalid(closed ? i : at);
      write(std::move(s), at);
    } else if (c == kEscape) {
      if (i + 1 < m.size()) {
        ++i;
        write(TState{.Kind = mkLiteral, .Literal = m[i]}, i);
      }
    } else {
      write(TState{.Kind = mkLiteral, .Literal = c}, i);
    }
  }
  write(TState{.Kind = mkLiteral, .Literal = 0}, m.size());
}

bool TExtMask::StateMatches(const TState& S, char32_t C) const {
  switch (S.Kind) {
    case mkAny:
      return C != 0;
    case mkSet: {
      if (C == 0) return false;
      bool in = false;
      for (const auto& [lo, hi] : S.Ranges)
        if (C >= lo && C <= hi) {
          in = true;
          break;
        }
      return in != S.Negate;
    }
    case mkLiteral:
    default:
      return S.Literal == C;
  }
}

bool TExtMask::Matches(const String& S) {
  std::u32string t = Decode(S);
  if (!FCaseSensitive)
    for (char32_t& c : t) c = UpperAscii(c);
  // The terminating 0 that the final state matches.
  t.push_back(0);
  FSteps = 0;
  // Every state but the final one matches exactly one character, so after a
  // failure only the last many-character wildcard needs to take one more
  // character: trying earlier ones again can find nothing new.
  size_t p = 0, q = 0;
  bool haveRestart = false;
  size_t restartState = 0, restartPos = 0;
  while (q < FMask.size()) {
    ++FSteps;
    const TState& s = FMask[q];
    if (s.SkipTo) {
      haveRestart = true;
      restartState = q;
      restartPos = p;
    }
    if (p < t.size() && StateMatches(s, t[p])) {
      ++p;
      ++q;
      continue;
    }
    // The wildcard takes one more character (never the terminator) and the
    // states after it start again there.
    if (!haveRestart || restartPos + 1 >= t.size()) return false;
    p = restartPos + 1;
    q = restartState;
  }
  return true;
}

bool MatchesMask(const String& S, const String& Mask, bool CaseSensitive, char32_t Many,
                 char32_t One) {
  TExtMask m(Mask, CaseSensitive, Many, One);
  return m.Matches(S);
}

String EscapeMask(const String& Mask, const String& Special) {
  String out;
  out.reserve(Mask.size());
  for (char c : Mask) {
    if (Special.find(c) != String::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tarn
