// Server greetings: parsed within their bytes, then the client flags and the
// handshake response built from whatever was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/uWyreClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  static TMysqlClient client;
  TMysqlGreeting g;
  if (ParseGreeting(Data, Size, g) != 0) return 0;
  const TClientFlagsChoice f =
      NegotiateClientFlags(0, g.Capabilities, true, true, false, true, g.AuthPluginName);
  THandshakeParams p;
  p.ClientFlag = f.ClientFlag;
  p.MaxPacketSize = MAX_ALLOWED_PACKET_DEFAULT;
  p.Protocol41 = (g.Capabilities & CLIENT_PROTOCOL_41) != 0;
  p.User = "tarn";
  p.AuthData = client.EncryptAuthPasswd("secret", g.AuthPluginName, g.Scramble, g.Capabilities, false);
  p.Db = "db";
  p.PluginName = g.AuthPluginName;
  const TBytes r = BuildHandshakeResponse(p);
  // Nothing the server sent may make the response longer than its parts.
  if (r.size() > 32 + 33 + 33 + 65 + g.AuthPluginName.size() + 1) std::abort();
  return 0;
}
