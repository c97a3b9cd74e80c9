#pragma once
// The engine's login on the scripted server, as the engine's fake tests
// connect: the server's port, user "tarn", a 3 s timeout.
#include "engine/TarnAccess.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"

namespace tarn_test {

// OpenDatabase with default options on S (started), in DatabaseName unless it
// is empty; the engine's status word (its MessageStatus tells a failure).
tarn::DBIResult OpenFakeDatabase(tarn::TMySQLEngine& Engine, const TFakeServer& S, tarn::hDBIDb& Db,
                                 const String& DatabaseName = "");

}  // namespace tarn_test
