#pragma once
// A conversion on arrival for the result tests (INT and BIGINT to their
// number, nothing for "bad" or any other text), and what a row's lead holds.
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "client/uWyreCT.h"
#include "client/uWyreClient_Result.h"

namespace tarn_test {

inline constexpr tarn::Word kArrivedInt = 7, kArrivedBig = 8;

inline void PlanIntegers(const std::vector<tarn::TMySQLFieldDef>& Defs, std::vector<tarn::Word>& Kinds) {
  Kinds.clear();
  for (const tarn::TMySQLFieldDef& d : Defs)
    Kinds.push_back(d.FieldType == tarn::MYSQL_TYPE_LONG       ? kArrivedInt
                    : d.FieldType == tarn::MYSQL_TYPE_LONGLONG ? kArrivedBig
                                                               : 0);
}

inline bool ConvertInteger(tarn::Word Kind, std::string_view Text, uint8_t* Out) noexcept {
  tarn::Int64 v = 0;
  const auto r = std::from_chars(Text.data(), Text.data() + Text.size(), v);
  if ((Kind != kArrivedInt && Kind != kArrivedBig) || r.ec != std::errc() ||
      r.ptr != Text.data() + Text.size())
    return false;
  std::memcpy(Out, &v, 8);
  return true;
}

inline constexpr tarn::TArrivalConversion kIntegers{&PlanIntegers, &ConvertInteger};

// Column's kind in R's plan (0: none).
inline tarn::Word ArrivedKind(const tarn::TMysqlResult& R, tarn::Integer Column) {
  return static_cast<size_t>(Column) < R.ArrivalSlotCount() ? R.ArrivalSlots()[Column].Kind : 0;
}

// Column's value in the current row's lead; nullopt when it has none.
inline std::optional<tarn::Int64> ArrivedValue(const tarn::TMysqlResult& R, tarn::Integer Column) {
  const uint8_t* lead = R.CurrentLead();
  if (lead == nullptr || ArrivedKind(R, Column) == 0) return std::nullopt;
  const tarn::TArrivalSlot s = R.ArrivalSlots()[Column];
  tarn::UInt64 mask;
  std::memcpy(&mask, lead, 8);
  if (((mask >> s.Bit) & 1) == 0) return std::nullopt;
  tarn::Int64 v;
  std::memcpy(&v, lead + 8 + 8 * s.Bit, 8);
  return v;
}

}  // namespace tarn_test
