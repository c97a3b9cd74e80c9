/*
 * Builds the session-reporting packets of a MySQL server and queues them, with the client packets
 * they answer, as steps of a TFakeServer. ScriptLogin lays down greeting, response and OK, then
 * hands over to ScriptSessionRead, which picks one of two replies: an OK carrying the session
 * block, or the result set that ScriptTrackingRead sends. Nothing is exchanged here: the steps run
 * later on the server's thread, in the order they were added.
 */
#include "tests/fake/support/Login.h"

#include <gtest/gtest.h>

namespace tarn_test {

// Each variable becomes a 0 byte, the length of its entry, then the entry with counted name and
// value: a = b gives 00 04 01 61 01 62.
TBytes SessionVariablesBlock(const std::vector<std::pair<String, String>>& Variables) {
  TBytes block;
  for (const auto& [name, value] : Variables) {
    TBytes entry;
    PutLenEncString(entry, Bytes(name));
    PutLenEncString(entry, Bytes(value));
    block.push_back(0);
    PutLenEncString(block, entry);
  }
  return block;
}

TBytes SessionValuesBlock(const TSessionValues& V) {
  return SessionVariablesBlock({{"character_set_client", V.Client},
                                {"character_set_connection", V.Connection},
                                {"character_set_results", V.Results},
                                {"collation_connection", V.Collation},
                                {"sql_mode", V.SqlMode}});
}

TBytes BuildTrackedOK(const TBytes& Block, Word Status, uint64_t AffectedRows, const String& Info) {
  TBytes p{0x00};
  PutLenEnc(p, AffectedRows);
  PutLenEnc(p, 0);
  // The status flag and the block go together: the flag tells the client that a block follows the
  // counted info text.
  PutInt(p, Block.empty() ? Status : (Status | tarn::SERVER_SESSION_STATE_CHANGED), 2);
  PutInt(p, 0, 2);
  PutLenEncString(p, Bytes(Info));
  if (!Block.empty()) PutLenEncString(p, Block);
  return p;
}

std::vector<TBytes> ValuesReply(const TSessionValues& V, const std::vector<String>& Tracking) {
  // A length-encoded count fits one byte only below 251; four tracking settings give 9.
  std::vector<TBytes> r = {Bytes({static_cast<Byte>(5 + Tracking.size())})};
  for (const char* name : {"@@character_set_client", "@@character_set_connection", "@@character_set_results",
                           "@@collation_connection", "@@sql_mode"})
    r.push_back(BuildColumnDef({.Name = name}));
  for (size_t i = 0; i < Tracking.size(); ++i) r.push_back(BuildColumnDef({.Name = "tracking" + std::to_string(i)}));
  r.push_back(BuildEOF());
  std::vector<const char*> row = {V.Client.c_str(), V.Connection.c_str(),
                                  V.Results == "NULL" ? nullptr : V.Results.c_str(), V.Collation.c_str(),
                                  V.SqlMode.c_str()};
  for (const String& t : Tracking) row.push_back(t.c_str());
  r.push_back(BuildTextRow(row));
  r.push_back(BuildEOF());
  return r;
}

void ScriptSessionRead(TFakeServer& S, bool Tracked, const TSessionValues& V) {
  if (Tracked) {
    S.ExpectCommand(tarn::COM_QUERY, [](const TBytes& Data) {
       EXPECT_EQ(AsString(Data).rfind("SET SESSION session_track_system_variables", 0), 0u) << AsString(Data);
     }).Send(BuildTrackedOK(SessionValuesBlock(V)));
    return;
  }
  ScriptTrackingRead(S, {}, V);
}

void ScriptTrackingRead(TFakeServer& S, const std::vector<String>& Tracking, const TSessionValues& V) {
  const bool withTracking = !Tracking.empty();
  // withTracking is captured by value because the check runs after this function has returned.
  S.ExpectCommand(tarn::COM_QUERY, [withTracking](const TBytes& Data) {
     const String sql = AsString(Data);
     EXPECT_EQ(sql.rfind("SELECT @@character_set_client", 0), 0u) << sql;
     EXPECT_EQ(sql.find("@@session_track_system_variables") != String::npos, withTracking) << sql;
   });
  for (const TBytes& p : ValuesReply(V, Tracking)) S.Send(p);
}

TGreeting TrackingGreeting() {
  TGreeting g;
  g.Capabilities |= tarn::CLIENT_SESSION_TRACK;
  return g;
}

void ScriptLogin(TFakeServer& S, const TGreeting& G, Word Status, const TSessionValues& V) {
  // Status goes into this OK only; a tracked reply after it keeps BuildTrackedOK's default.
  S.Send(BuildGreeting(G)).ExpectHandshakeResponse().Send(BuildOK(0, 0, Status));
  ScriptSessionRead(S, (G.Capabilities & tarn::CLIENT_SESSION_TRACK) != 0, V);
}

}  // namespace tarn_test
