// The first packet of a reply to a query or an execute: an OK packet, a
// LOCAL INFILE request or a result-set header (column count and the optional
// extra value), each read as the client reads it, within its bytes.
#include <cstddef>
#include <cstdint>

#include "client/TarnCP.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  if (Size < 1) return 0;
  const uint8_t* end = Data + Size;
  TOKPacket ok;
  if (Data[0] == PACKET_OK) {
    if (ParseOKPacket(Data, Size, true, true, ok) && ok.Info.size() > Size) __builtin_trap();
    ParseOKPacket(Data, Size, false, false, ok);
    return 0;
  }
  if (Data[0] == PACKET_LOCAL_INFILE) {
    // The file name is the rest of the packet, in the connection's encoding.
    TTextCodec::Utf8().Decode(Data + 1, Size - 1);
    return 0;
  }
  // The text protocol's header: a count, then perhaps one more value.
  const uint8_t* p = Data;
  Int64 count = 0;
  if (TryNetFieldLength(p, end, count)) {
    if (p > end) __builtin_trap();
    Int64 extra = 0;
    if (p < end && TryNetFieldLength(p, end, extra) && p > end) __builtin_trap();
  } else if (p != Data) {
    __builtin_trap();  // a refused value leaves the position alone
  }
  // The header as the client reads it, which accepts only a usable count.
  for (const bool cache : {false, true}) {
    TResultSetHeader h;
    if (ParseResultSetHeader(Data, Size, cache, h) &&
        (h.Columns < 1 || h.Columns > 0xFFFF || (!cache && !h.DefinitionsFollow)))
      __builtin_trap();
  }
  return 0;
}
