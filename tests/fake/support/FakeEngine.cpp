/*
 * Builds the connection settings as Name=value strings, with the port the fake server was given at
 * run time, and hands back OpenDatabase's result unchanged.
 */
#include "tests/fake/support/FakeEngine.h"

#include <string>

#include "framework/rtl/StringList.h"

namespace tarn_test {

tarn::DBIResult OpenFakeDatabase(tarn::TMySQLEngine& Engine, const TFakeServer& S, tarn::hDBIDb& Db,
                                 const String& DatabaseName) {
  tarn::TStringList params;
  params.Add("Port=" + std::to_string(S.Port()));
  params.Add("UID=tarn");
  if (!DatabaseName.empty()) params.Add("DatabaseName=" + DatabaseName);
  params.Add("TIMEOUT=3");
  return Engine.OpenDatabase({}, &params, Db);
}

}  // namespace tarn_test
