#pragma once
// The login every scripted connection goes through: greeting, handshake
// response, OK, then the client's read of the session (its character sets,
// collation and SQL mode), which follows every login.
#include <utility>
#include <vector>

#include "tests/fake/support/FakeServer.h"

namespace tarn_test {

// What the scripted server reports for the session.
struct TSessionValues {
  String Client = "utf8mb4";
  String Connection = "utf8mb4";
  String Results = "utf8mb4";  // "NULL" for NULL
  String Collation = "utf8mb4_general_ci";
  String SqlMode = "STRICT_TRANS_TABLES";
};

// A session-state block of system variables (type 0 entries, one a variable).
TBytes SessionVariablesBlock(const std::vector<std::pair<String, String>>& Variables);
// The five tracked variables of V as a session-state block.
TBytes SessionValuesBlock(const TSessionValues& V);
// An OK packet of a session-tracking server: the info text counted, then,
// when Block is not empty, SERVER_SESSION_STATE_CHANGED and the block.
TBytes BuildTrackedOK(const TBytes& Block, Word Status = tarn::SERVER_STATUS_AUTOCOMMIT,
                      uint64_t AffectedRows = 0, const String& Info = "");

// The client's read of the session after login, answered with V: on a
// greeting with CLIENT_SESSION_TRACK the SET that tracks the variables and
// its OK reporting them, otherwise the SELECT of their values and its row.
void ScriptSessionRead(TFakeServer& S, bool Tracked, const TSessionValues& V = {});
// The SELECT of the values and of the tracking settings that follows a
// program's statement whose change the server did not name, answered with V
// and Tracking (session_track_system_variables, _schema, _state_change and
// _transaction_info); with Tracking empty, the SELECT of the values alone.
void ScriptTrackingRead(TFakeServer& S, const std::vector<String>& Tracking, const TSessionValues& V = {});
// The packets of that SELECT's reply (of the values alone when Tracking is
// empty).
std::vector<TBytes> ValuesReply(const TSessionValues& V, const std::vector<String>& Tracking);
// The default greeting with CLIENT_SESSION_TRACK.
TGreeting TrackingGreeting();
// The whole login: G, the handshake response, an OK with Status, the read.
void ScriptLogin(TFakeServer& S, const TGreeting& G = TrackingGreeting(),
                 Word Status = tarn::SERVER_STATUS_AUTOCOMMIT, const TSessionValues& V = {});

}  // namespace tarn_test
