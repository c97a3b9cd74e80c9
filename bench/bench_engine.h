#pragma once
// What the engine's sides share: the engine logged in as every one of them
// logs in (the login of TConnectArgs, the engine's default connect options),
// statement cursors, and the result they report.
#include <string>

#include "bench/bench_sides.h"
#include "engine/TarnAccess.h"

namespace tarn_bench {

struct TEngineSide {
  tarn::TMySQLEngine Engine{nullptr, nullptr};
  tarn::hDBIDb Db = nullptr;
  TRunResult R;

  // OpenDatabase with A's login; false after Fail.
  bool Open(const TConnectArgs& A);
  // A statement cursor over SQL, prepared and executed; nullptr after Fail
  // (its statement freed).
  tarn::hDBICur Query(const std::string& SQL);
  // R with Error "Step: " and the engine's message, to return.
  TRunResult Fail(const char* Step);
  // Cur (unless nullptr) and the database closed; R with Ok set, to return.
  TRunResult Done(tarn::hDBICur Cur);
};

}  // namespace tarn_bench
