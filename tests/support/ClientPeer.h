#pragma once
// The protocol client's state that no server shows on demand (a status, the
// server's capabilities or version, an XA branch), set directly by the tests
// that check what the client makes of it.
#include "client/uWyreClient.h"

namespace tarn {

struct TMysqlClientTestPeer {
  static Integer& ServerStatus(TMysqlClient& C) { return C.FServerStatus; }
  static Cardinal& ServerCapabilities(TMysqlClient& C) { return C.FServerCapabilities; }
  static bool& Is410ServerVersion(TMysqlClient& C) { return C.FIs410ServerVersion; }
  static TMySQLVersion& ServerVersion(TMysqlClient& C) { return C.FServerVersion; }
  static String& XABranch(TMysqlClient& C) { return C.FXABranch; }
  static bool& XAPrepared(TMysqlClient& C) { return C.FXAPrepared; }
  static const String& LostError(const TMysqlClient& C) { return C.FLostError; }
  static TMysqlNet& Net(TMysqlClient& C) { return *C.FNet; }
};

}  // namespace tarn
