#pragma once
// Lists of field names are ';'-separated (ExtractFieldName): a name that
// holds ';' cannot be named in one. Where such a list is used, a name it
// would split is refused with an error naming it, never split silently.
#include <vector>

#include "framework/rtl/Types.h"

namespace tarn {

class TComponent;

// The first of Names that holds ';' and that List names: its pieces, cut and
// trimmed as the list's names are, stand one after another in the list
// (compared as field names are). Empty when there is none.
String SplitFieldListName(const String& List, const std::vector<String>& Names);

// Raises EDatabaseError (for Component) when List names one of Names that
// holds ';'; What says where the list comes from ("IndexFieldNames").
void CheckFieldListNames(const String& List, const std::vector<String>& Names, const String& What,
                         const TComponent* Component);

}  // namespace tarn
