// A prepare reply: the prepare-OK packet, then the parameter and column
// definitions it announces, each followed by an end packet. The input holds
// the packets, each after a 2-byte length; they are read as the client reads
// them, stopping at the first that does not fit.
#include <cstddef>
#include <cstdint>

#include "client/TarnCP.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"

namespace {

struct TPackets {
  const uint8_t* P;
  const uint8_t* End;
  bool Next(const uint8_t*& Data, size_t& Len) {
    if (End - P < 2) return false;
    const size_t n = P[0] | (static_cast<size_t>(P[1]) << 8);
    P += 2;
    if (static_cast<size_t>(End - P) < n) return false;
    Data = P;
    Len = n;
    P += n;
    return true;
  }
};

bool Definitions(TPackets& In, unsigned Count) {
  const uint8_t* d = nullptr;
  size_t len = 0;
  for (unsigned i = 0; i < Count; ++i) {
    if (!In.Next(d, len) || tarn::IsEOFPacket(d, len)) return false;
    tarn::TMySQLFieldDef f;
    if (!tarn::ParseFieldDef(d, len, true, true, tarn::TTextCodec::Utf8(), f)) return false;
  }
  return In.Next(d, len) && tarn::IsEOFPacket(d, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  TPackets in{Data, Data + Size};
  const uint8_t* p = nullptr;
  size_t len = 0;
  if (!in.Next(p, len)) return 0;
  TPrepareOK ok;
  if (!ParsePrepareOK(p, len, ok)) return 0;
  if (len < 9 || (len < 12 && ok.Warnings != 0)) __builtin_trap();
  if (ok.ParamCount > 0 && !Definitions(in, ok.ParamCount)) return 0;
  if (ok.ColumnCount > 0) Definitions(in, ok.ColumnCount);
  return 0;
}
