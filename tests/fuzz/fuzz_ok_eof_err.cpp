// OK, end-of-rows and error packets, parsed within their bytes.
#include <cstddef>
#include <cstdint>

#include "client/uWyreClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  TOKPacket ok;
  ParseOKPacket(Data, Size, true, true, ok);
  ParseOKPacket(Data, Size, false, false, ok);
  Word w = 0, s = 0;
  // The status words are read only from a packet that IsEOFPacket has accepted.
  if (IsEOFPacket(Data, Size)) ReadEOFStatus(Data, Size, w, s);
  for (const bool p41 : {true, false})
    for (const bool old : {true, false}) {
      TErrPacket err;
      // The message may not outgrow the packet it came from, and a SQL state, when present, has
      // exactly five characters.
      if (ParseErrPacket(Data, Size, p41, old, err) &&
          (err.Message.size() > Size || (err.HasSQLState && err.SQLState.size() != 5)))
        __builtin_trap();
    }
  return 0;
}
