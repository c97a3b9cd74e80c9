/*
 * Derives readable class names from run-time types and supplies the default copy handshake between
 * persistent objects. Assign hands the work to the source's AssignTo; if that is not overridden,
 * the destination raises the error, so the message names the source first and the destination
 * second.
 */
#include "framework/rtl/Persistent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

String DemangledClassName(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                           std::free);
  String full = (status == 0 && d) ? String(d.get()) : String(mangled);
  // Drop namespace and enclosing-class qualifiers of the outer name only, so
  // template arguments keep theirs.
  size_t end = full.find('<');
  if (end == String::npos) end = full.size();
  // Searching backwards from the first '<' skips qualifiers inside template arguments:
  // "tarn::TMessage<std::string>" finds "::" at 4 and yields "TMessage<std::string>".
  size_t cut = full.rfind("::", end);
  return cut == String::npos ? full : full.substr(cut + 2);
}

String TObject::ClassName() const { return DemangledClassName(typeid(*this).name()); }

bool TObject::ClassNameIs(const String& name) const { return SameText(ClassName(), name); }

void TPersistent::Assign(const TPersistent* Source) {
  if (Source != nullptr)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  String sourceName = Source != nullptr ? Source->ClassName() : String("nil");
  throw EConvertError(Format(SAssignError, sourceName, ClassName()));
}

}  // namespace tarn
