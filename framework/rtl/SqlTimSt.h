#pragma once
// TSQLTimeStamp: a date and time by its fields, as database drivers hand
// them over. Fractions are milliseconds.
#include "framework/rtl/Types.h"

namespace tarn {

struct TSQLTimeStamp {
  SmallInt Year = 0;
  Word Month = 0;
  Word Day = 0;
  Word Hour = 0;
  Word Minute = 0;
  Word Second = 0;
  Cardinal Fractions = 0;  // milliseconds

  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};

constexpr TSQLTimeStamp NullSQLTimeStamp{};

// All fields zero.
bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts);

// A value outside years 1..9999 gives NullSQLTimeStamp.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt);
// A blank stamp gives 0; otherwise the fields are checked as EncodeDate and
// EncodeTime check them and raise the same EConvertError.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
// FormatDateTime's pattern on the stamp's value; an empty pattern gives
// yyyy-mm-dd hh:nn:ss, with .zzz when the milliseconds are not zero.
String SQLTimeStampToStr(const String& format, const TSQLTimeStamp& ts);
// Reads what StrToDateTime reads and raises its EConvertError.
TSQLTimeStamp StrToSQLTimeStamp(const String& s);

}  // namespace tarn
