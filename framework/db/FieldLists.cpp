/*
 * Finds field names that hold ';' and would be taken apart in a ';'-separated list. The list and
 * each such name are cut by the same Pieces, then the name's pieces are looked for as an unbroken
 * run among the list's; the check raises on the first hit.
 */
#include "framework/db/FieldLists.h"

#include "framework/db/DBConsts.h"
#include "framework/db/DataSetBase.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

std::vector<String> Pieces(const String& List) {
  std::vector<String> out;
  Integer pos = 1;
  while (pos <= static_cast<Integer>(List.size())) {
    String n = ExtractFieldName(List, pos);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

String SplitFieldListName(const String& List, const std::vector<String>& Names) {
  if (List.find(';') == String::npos) return String();
  std::vector<String> list;
  bool listRead = false;
  for (const String& name : Names) {
    if (name.find(';') == String::npos) continue;
    if (!listRead) {
      list = Pieces(List);
      listRead = true;
    }
    const std::vector<String> parts = Pieces(name);
    if (parts.empty() || parts.size() > list.size()) continue;
    // The last start is list.size() - parts.size(). With the list "A;B;C" and the name "B;C", at =
    // 0 fails on A against B, and at = 1 matches both pieces.
    for (size_t at = 0; at + parts.size() <= list.size(); ++at) {
      size_t k = 0;
      while (k < parts.size() && AnsiSameText(list[at + k], parts[k])) ++k;
      if (k == parts.size()) return name;
    }
  }
  return String();
}

void CheckFieldListNames(const String& List, const std::vector<String>& Names, const String& What,
                         const TComponent* Component) {
  const String name = SplitFieldListName(List, Names);
  if (!name.empty())
    DatabaseErrorFmt("Field '%s' cannot be named in %s: its name holds ';', which separates the names of the list",
                     Component, name, What);
}

}  // namespace tarn
