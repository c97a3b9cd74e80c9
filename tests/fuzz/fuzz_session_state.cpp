// OK packets of a session-tracking server and their session-state blocks,
// parsed within their bytes and applied to a session.
#include <cstddef>
#include <cstdint>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  TOKPacket ok;
  if (ParseOKPacket(Data, Size, true, true, ok, true) && ok.HasSessionState) {
    TSessionChanges changes;
    if (ParseSessionStateInfo(ok.SessionState.data(), ok.SessionState.size(), changes)) {
      TSessionState state;
      state.Apply(changes);
      (void)state.UnusableCharacterSet();
    }
  }
  TSessionChanges raw;
  ParseSessionStateInfo(Data, Size, raw);
  return 0;
}
