// Replies during authentication: the first byte picks the server's
// capabilities, the rest is the reply, classified and answered as the
// client would (switch scrambles, OK packet fields), within its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/uWyreClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  if (Size < 1) return 0;
  static TMysqlClient client;
  const Cardinal caps = (Data[0] & 1 ? CLIENT_SECURE_CONNECTION : 0) |
                        (Data[0] & 2 ? CLIENT_TRANSACTIONS : 0) | (Data[0] & 4 ? CLIENT_PLUGIN_AUTH : 0);
  const uint8_t* reply = Data + 1;
  const size_t len = Size - 1;
  const TAuthReply r = ParseAuthReply(reply, len, caps);
  if (r.Data.size() > len || r.PluginName.size() > len) std::abort();
  if (r.Kind == arSwitch) {
    const TBytes answer = client.EncryptAuthPasswd("secret", r.PluginName, r.Data, caps, true);
    if (answer.size() > 32) std::abort();  // 20, 32, or at most 9 before 4.1
  }
  TOKPacket ok;
  if (ParseOKPacket(reply, len, (caps & CLIENT_TRANSACTIONS) != 0, (Data[0] & 8) != 0, ok) &&
      ok.Info.size() > len)
    std::abort();
  return 0;
}
