#pragma once
// Wildcard masks (TarnExtMask): a mask whose many-character and one-character
// wildcards the caller chooses, with character sets, ranges, negated sets and
// an escape mark, compiled once and then matched against texts.
//
// Mask and text are matched as code points of their UTF-8, so a multi-byte
// character is one character for the one-character wildcard and for sets.
// The marks are the C1 controls that never occur in text: U+0085 opens a set
// and U+0087 closes it, U+0086 makes the next character a plain literal.
// Inside a set, ')' as the first member negates it and '7' between two
// members makes a range. A byte that is no valid UTF-8 stands for itself.
//
// Matching keeps a single restart point (the last many-character wildcard
// passed), so it needs at most about (text length + 1) x (states + 1) steps
// whatever the mask.
#include <cstdint>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Types.h"

namespace tarn {

class EExtMaskException : public Exception {
 public:
  using Exception::Exception;
};

class TExtMask {
 public:
  // Raises EExtMaskException "'%s' is an invalid mask at (%d)" (the 1-based
  // position of the offending mask character) for an invalid mask. Without
  // CaseSensitive, ASCII letters of mask and text match in either case.
  TExtMask(const String& Mask, bool CaseSensitive, char32_t Many, char32_t One);

  bool Matches(const String& S);
  // The steps of the last Matches: one per state tried at a text position.
  uint64_t Steps() const { return FSteps; }

 private:
  enum TKind : uint8_t { mkLiteral, mkAny, mkSet };
  struct TState {
    bool SkipTo = false;  // a many-character wildcard stands before this state
    TKind Kind = mkLiteral;
    char32_t Literal = 0;  // 0: the end of the text
    bool Negate = false;
    std::vector<std::pair<char32_t, char32_t>> Ranges{};  // set members
  };
  bool StateMatches(const TState& S, char32_t C) const;

  bool FCaseSensitive;
  std::vector<TState> FMask;
  uint64_t FSteps = 0;
};

// Builds a TExtMask and matches S against it.
bool MatchesMask(const String& S, const String& Mask, bool CaseSensitive, char32_t Many,
                 char32_t One);
// Mask with a backslash before every character that is among Special.
String EscapeMask(const String& Mask, const String& Special);

}  // namespace tarn
