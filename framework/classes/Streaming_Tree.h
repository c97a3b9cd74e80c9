#pragma once
// Private to the streaming: the parsed form of a text, shared by the writer
// (which builds it and prints it) and the reader (which parses and walks it).
#include <vector>

#include "framework/classes/Streaming.h"

namespace tarn {

struct TFormProp;

// A collection item: its properties.
struct TFormItem {
  std::vector<TFormProp> Props;
  Integer Line = 0;
};

struct TFormValue {
  TValueType Type = vaNull;
  Int64 Int = 0;       // vaInt64; vaCurrency scaled by 10000
  double Float = 0;    // vaExtended, vaSingle, vaDate
  String Str;          // vaString, vaIdent
  std::vector<String> Members;       // vaSet
  TBytes Bin;                        // vaBinary
  std::vector<TFormValue> Items;     // vaList
  std::vector<TFormItem> CollItems;  // vaCollection
  Integer Line = 0;
};

struct TFormProp {
  String Name;
  TFormValue Value;
  Integer Line = 0;
};

struct TFormObject {
  String Name;
  String ClassName;
  std::vector<TFormProp> Props;
  std::vector<TFormObject> Children;
  Integer Line = 0;
};

String PrintFormObject(const TFormObject& Root);
// Raises EReadError "<reason> on line <n>" for malformed text.
TFormObject ParseFormText(const String& Text);

}  // namespace tarn
