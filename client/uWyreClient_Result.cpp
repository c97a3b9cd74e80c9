/*
 * Parses column definitions, result headers and text rows, keeps the rows in a chain of memory
 * blocks, moves a cursor over them and works out how each column is laid out in a record. Rows
 * reach a stored result through the append methods, either as one packed block or as an array of
 * value pointers, and PlaceCursor turns whichever it is into the current row. A result read row by
 * row keeps just the latest row, so moving on invalidates the pointers of the one before. Column
 * definitions must be set before rows are added, and the record layout follows from them and from
 * the longest values seen. Whatever points into the block chain has to be dropped before the chain
 * is cleared.
 */
#include "client/uWyreClient_Result.h"

#include "framework/rtl/Currency.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- column-flag tests ----------------------------------------------------------------

namespace {
// A null definition answers false, so the flag tests below can be called with the result of a
// failed column lookup.
inline bool HasFlag(const TMySQLFieldDef* F, Cardinal Bits) {
  return F != nullptr && (F->Flags & Bits) != 0;
}
}  // namespace

bool IsNOTNULL(const TMySQLFieldDef* F) { return HasFlag(F, NOT_NULL_FLAG); }
bool IsPRIKEY(const TMySQLFieldDef* F) { return HasFlag(F, PRI_KEY_FLAG); }
bool IsUNIQUEKEY(const TMySQLFieldDef* F) { return HasFlag(F, UNIQUE_KEY_FLAG); }
bool IsMULTIPLEKEY(const TMySQLFieldDef* F) { return HasFlag(F, MULTIPLE_KEY_FLAG); }
// Asks the local type as well as the flag. Describing a column can change FieldType, so the answer
// for the same column may differ before and after GetNativeDesc has run on it.
bool IsBLOB(const TMySQLFieldDef* F) {
  if (F == nullptr) return false;
  return (F->Flags & BLOB_FLAG) != 0 || WireTypeOf(F->FieldType).Form == wfBlob;
}
bool IsUNSIGNED(const TMySQLFieldDef* F) { return HasFlag(F, UNSIGNED_FLAG); }
bool IsZEROFILL(const TMySQLFieldDef* F) { return HasFlag(F, ZEROFILL_FLAG); }
bool IsBINARY(const TMySQLFieldDef* F) { return HasFlag(F, BINARY_FLAG); }
bool IsENUM(const TMySQLFieldDef* F) { return HasFlag(F, ENUM_FLAG); }
bool IsAUTOINCREMENT(const TMySQLFieldDef* F) { return HasFlag(F, AUTO_INCREMENT_FLAG); }
bool IsTIMESTAMP(const TMySQLFieldDef* F) { return HasFlag(F, TIMESTAMP_FLAG); }
bool IsSET(const TMySQLFieldDef* F) { return HasFlag(F, SET_FLAG); }
bool IsPARTKEY(const TMySQLFieldDef* F) { return HasFlag(F, PART_KEY_FLAG); }
bool IsNUM(const TMySQLFieldDef* F) { return HasFlag(F, NUM_FLAG); }
bool IsGROUP(const TMySQLFieldDef* F) { return HasFlag(F, GROUP_FLAG); }
bool IsUNIQUE(const TMySQLFieldDef* F) { return HasFlag(F, UNIQUE_FLAG); }
bool IsKEY(const TMySQLFieldDef* F) { return HasFlag(F, KEY_FLAGS); }

// ---- wire forms -------------------------------------------------------------------------

namespace {

// A length-coded integer bounded by End: the protocol's reader, with two
// rules of rows and definitions on top. 251 gives IsNull; 255 starts no
// integer (the reader would take it as 254). Values below 251, nearly all
// of a row's, are read here.
inline bool ReadLenEnc(const Byte*& P, const Byte* End, UInt64& V, bool& IsNull) {
  if (P >= End) return false;
  const Byte b = *P;
  IsNull = false;
  if (b < 251) {
    V = b;
    ++P;
    return true;
  }
  if (b == 255) return false;
  Int64 v = 0;
  if (!TryNetFieldLength(P, End, v)) return false;
  IsNull = b == 251;
  // For NULL the length is 0, so a caller that overlooks IsNull reads it as an empty value.
  V = IsNull ? 0 : static_cast<UInt64>(v);
  return true;
}

// N bytes, sizeof(W) <= N <= 2 * sizeof(W), as a first and a last word.
template <typename W>
inline void CopyEnds(uint8_t* Dest, const Byte* Src, size_t N) {
  // Both words are loaded before either is stored. With N = 11 and 8-byte words, the first covers
  // bytes 0 to 7 and the last bytes 3 to 10; the overlap is written twice with the same bytes, and
  // nothing outside the N bytes is touched.
  W a, b;
  std::memcpy(&a, Src, sizeof a);
  std::memcpy(&b, Src + N - sizeof b, sizeof b);
  std::memcpy(Dest, &a, sizeof a);
  std::memcpy(Dest + N - sizeof b, &b, sizeof b);
}

// N bytes from Src to Dest. Most values of a row are short: they are moved
// with two overlapping loads and stores inside the N bytes instead of a call.
inline void CopyValue(uint8_t* Dest, const Byte* Src, size_t N) {
  if (N >= 16) {
    std::memcpy(Dest, Src, N);
  } else if (N >= 8) {
    CopyEnds<uint64_t>(Dest, Src, N);
  } else if (N >= 4) {
    CopyEnds<uint32_t>(Dest, Src, N);
  } else if (N > 0) {
    // Three stores cover lengths 1 to 3 without a loop: N = 1 writes index 0 three times, N = 2
    // writes 0, 1, 1 and N = 3 writes 0, 1, 2.
    Dest[0] = Src[0];
    Dest[N / 2] = Src[N / 2];
    Dest[N - 1] = Src[N - 1];
  }
}

// A length-coded string: its bytes at S, N of them; NULL gives S null.
bool ReadLenStr(const Byte*& P, const Byte* End, const Byte*& S, size_t& N) {
  // S points into the packet and is not a copy, so it lives as long as the packet's buffer. On
  // success P stands behind the string; on failure it may already have passed the length, so the
  // caller has to give up the whole packet.
  UInt64 len = 0;
  bool isNull = false;
  if (!ReadLenEnc(P, End, len, isNull)) return false;
  if (isNull) {
    S = nullptr;
    N = 0;
    return true;
  }
  // Compared as 64-bit numbers before the length is narrowed or added to P, so a huge length
  // cannot wrap round and look as if it fitted.
  if (len > static_cast<UInt64>(End - P)) return false;
  S = P;
  N = static_cast<size_t>(len);
  P += N;
  return true;
}

bool ReadText(const Byte*& P, const Byte* End, const TTextCodec& Codec, String& Out) {
  const Byte* s = nullptr;
  size_t n = 0;
  if (!ReadLenStr(P, End, s, n)) return false;
  // NULL and an empty text both end as an empty string here; a caller that must tell them apart
  // uses ReadLenStr.
  Out = s != nullptr ? Codec.Decode(s, n) : String();
  return true;
}

}  // namespace

// Fills F in the order of the packet, after resetting it. A false return can leave F partly
// filled, so the caller must not use it then.
bool ParseFieldDef(const Byte* Data, size_t Len, bool Protocol41, bool LongFlag,
                   const TTextCodec& Codec, TMySQLFieldDef& F) {
  F = TMySQLFieldDef{};
  if (Data == nullptr) return false;
  const Byte* p = Data;
  const Byte* end = Data + Len;
  if (Protocol41) {
    if (!ReadText(p, end, Codec, F.catalog) || !ReadText(p, end, Codec, F.db) ||
        !ReadText(p, end, Codec, F.Table) || !ReadText(p, end, Codec, F.org_table) ||
        !ReadText(p, end, Codec, F.Name) || !ReadText(p, end, Codec, F.org_name))
      return false;
    const Byte* b = nullptr;
    size_t n = 0;
    if (!ReadLenStr(p, end, b, n)) return false;
    if (b != nullptr) {
      // The fixed part takes ten bytes: character set in 0 and 1, length in 2 to 5, type in 6,
      // flags in 7 and 8, decimals in 9. A NULL in its place is accepted and leaves these fields
      // at their defaults.
      if (n < 10) return false;
      F.charsetnr = ReadUInt2(b);
      F.Length = ReadInt32(b + 2);
      // Both types start equal. WireType keeps what the server sent, while FieldType is later
      // replaced by the local type, so code that needs the wire form has to ask WireType.
      F.WireType = F.FieldType = b[6];
      F.Flags = ReadUInt2(b + 7);
      F.Decimals = b[9];
    }
  } else {
    // The older form has just the table and the column name, and then wraps length, type and flags
    // each in a length-coded string of its own.
    if (!ReadText(p, end, Codec, F.Table) || !ReadText(p, end, Codec, F.Name)) return false;
    const Byte* v = nullptr;
    size_t n = 0;
    if (!ReadLenStr(p, end, v, n) || v == nullptr || n < 3) return false;
    F.Length = ReadInt3(v);
    if (!ReadLenStr(p, end, v, n) || v == nullptr || n < 1) return false;
    F.WireType = F.FieldType = v[0];
    if (!ReadLenStr(p, end, v, n) || v == nullptr) return false;
    // With the long flag the flags take two bytes and the decimals follow at index 2; without it
    // the flags take one byte and the decimals follow at index 1.
    if (LongFlag) {
      if (n < 3) return false;
      F.Flags = ReadUInt2(v);
      F.Decimals = v[2];
    } else {
      if (n < 2) return false;
      F.Flags = v[0];
      F.Decimals = v[1];
    }
  }
  // The default value is optional. HasDef separates a NULL default from an empty one, which Def
  // alone cannot do.
  if (p < end) {
    const Byte* d = nullptr;
    size_t n = 0;
    if (!ReadLenStr(p, end, d, n)) return false;
    F.HasDef = d != nullptr;
    if (d != nullptr) F.Def = Codec.Decode(d, n);
  }
  // The numeric flag is worked out here from the type, so IsNUM does not depend on the server
  // sending it. A TIMESTAMP counts as a number when its width is 14 or 8.
  const Byte t = F.WireType;
  if (WireTypeOf(t).Numeric || (t == MYSQL_TYPE_TIMESTAMP && (F.Length == 14 || F.Length == 8)))
    F.Flags |= NUM_FLAG;
  // Bit columns are treated as unsigned whatever the server's flags say.
  if (WireTypeOf(t).Form == wfBits) F.Flags |= UNSIGNED_FLAG;
  return true;
}

bool ParseResultSetHeader(const Byte* Data, size_t Len, bool CacheMetadata, TResultSetHeader& H) {
  H = {};
  // A first byte of 0x00 is an OK packet and 0xFF an error packet. Both are refused here because
  // neither starts a result set.
  if (Data == nullptr || Len == 0 || Data[0] == 0x00 || Data[0] == 0xFF) return false;
  const uint8_t* p = Data;
  const uint8_t* end = Data + Len;
  if (!TryNetFieldLength(p, end, H.Columns) || H.Columns < 1 || H.Columns > 0xFFFF) return false;
  if (CacheMetadata) {
    // With cached metadata one more byte must follow the column count: 1 means that definitions
    // come next, 0 that the client has to use those it kept. Other values are refused.
    if (p == end || *p > 1) return false;
    H.DefinitionsFollow = *p == 1;
    return true;
  }
  // The extra number is optional; a missing or unreadable one counts as 0 and does not fail the
  // header.
  if (p < end && !TryNetFieldLength(p, end, H.Extra)) H.Extra = 0;
  return true;
}

// 254 also starts an eight-byte length, so the first byte alone does not decide. A row beginning
// with such a length has at least 9 bytes, which is why the packet must be shorter than 8.
bool IsEOFPacket(const Byte* Data, size_t Len) {
  return Data != nullptr && Len >= 1 && Len < 8 && Data[0] == 254;
}

bool ReadEOFStatus(const Byte* Data, size_t Len, Word& Warnings, Word& Status) {
  // The packet needs five bytes for this: the marker, two for the warnings and two for the status.
  // A shorter one leaves both outputs as they were.
  if (Data == nullptr || Len < 5) return false;
  Warnings = ReadUInt2(Data + 1);
  Status = ReadUInt2(Data + 3);
  return true;
}

namespace {

// The values of a text row written packed from Out on; the end of what was
// written, or nullptr for a malformed row. With Values the value pointers
// are kept too.
template <bool WithValues>
uint8_t* PackTextValues(const Byte* P, const Byte* End, Integer Count, uint8_t* Out,
                        Cardinal* Lengths, uint8_t** Values) {
  for (Integer i = 0; i < Count; ++i) {
    // Tested before each column, so a row with too few values ends as malformed instead of being
    // read past its end.
    if (P >= End) return nullptr;
    UInt64 n = *P;
    if (n < 251) {
      ++P;
    } else if (n == 251) {
      ++P;
      // NULL takes four bytes holding a marker in place of the length, with no value bytes behind
      // it. This keeps it apart from an empty value, whose length is 0.
      int4store(Out, kPackedNull);
      Out += 4;
      Lengths[i] = 0;
      if constexpr (WithValues) Values[i] = nullptr;
      continue;
    } else {
      bool isNull = false;  // 251 is the only NULL code
      // A length equal to the NULL marker or above it cannot be written in the packed form, since
      // it would read back as NULL or not fit four bytes.
      if (!ReadLenEnc(P, End, n, isNull) || n >= kPackedNull) return nullptr;
    }
    if (n > static_cast<UInt64>(End - P)) return nullptr;
    int4store(Out, static_cast<Cardinal>(n));
    CopyValue(Out + 4, P, static_cast<size_t>(n));
    // The pointer leads to the four-byte length and not to the text. FetchLengths, ConvertArrival
    // and ValueText rely on that and find the text at offset 4.
    if constexpr (WithValues) Values[i] = Out;
    Lengths[i] = static_cast<Cardinal>(n);
    Out += 4 + static_cast<size_t>(n);
    P += n;
  }
  // Bytes left over after the last column mean that the row and the definitions disagree, so the
  // row is refused as a whole.
  return P == End ? Out : nullptr;
}

}  // namespace

// Packs a row's Count values, then Absent NULLs for columns the server did not send. Lengths, and
// Values when given, need room for Count + Absent entries. Lead bytes are reserved in front of the
// block and left unwritten for the caller to fill.
bool ParseTextRow(const Byte* Data, size_t Len, Integer Count, Integer Absent,
                  TValueBlockAllocator& Allocator, uint8_t*& Packed, Cardinal* Lengths,
                  uint8_t** Values, bool* OutOfMemory, size_t Lead) {
  Packed = nullptr;
  if (OutOfMemory != nullptr) *OutOfMemory = false;
  // Lead has to be even so that the block behind it keeps the even address a row is allocated at.
  if (Count < 0 || Absent < 0 || (Data == nullptr && Count > 0) || Lead % 2 != 0) return false;
  // A value's packed form is at most 3 bytes longer than its wire form (a
  // one-byte length or NULL becomes 4 bytes), so the row is written as it
  // is read, in one pass, into room for the longest form; the rest of the
  // room is given back.
  const size_t room = Lead + Len + 3 * static_cast<size_t>(Count) + 4 * static_cast<size_t>(Absent);
  // For a two-column row holding "ab" and NULL, the wire bytes are 02 61 62 FB, so Len is 4 and
  // the room is 4 + 3 * 2 = 10. The packed form needs exactly that: 4 + 2 for the text and 4 for
  // the NULL.
  uint8_t* const start = Allocator.AllocateRow(room);
  if (start == nullptr) {
    if (OutOfMemory != nullptr) *OutOfMemory = true;
    return false;
  }
  uint8_t* const block = start + Lead;
  const Byte* end = Data + Len;
  uint8_t* out = Values != nullptr ? PackTextValues<true>(Data, end, Count, block, Lengths, Values)
                                   : PackTextValues<false>(Data, end, Count, block, Lengths, Values);
  if (out == nullptr) {
    // Giving back from offset 0 returns the whole room, lead included, so a malformed row does not
    // use up memory in the current block.
    Allocator.GiveBackTail(start, 0);
    return false;
  }
  for (Integer i = Count; i < Count + Absent; ++i) {
    int4store(out, kPackedNull);
    out += 4;
    Lengths[i] = 0;
    if (Values != nullptr) Values[i] = nullptr;
  }
  // The used size is counted from start, not from block, so the lead stays reserved. Packed then
  // points behind the lead, and a caller that asked for one reaches it by subtracting Lead.
  Allocator.GiveBackTail(start, static_cast<size_t>(out - start));
  Packed = block;
  return true;
}

// ---- block chain ----------------------------------------------------------------------------

namespace {
// Usable size of the first ordinary block; the size doubles with each further one until it reaches
// the largest. Small results therefore stay small.
constexpr size_t kFirstBlock = 4 * 1024;
// Blocks of the largest size are a huge page each: a large result then costs
// a page fault per 2 MB instead of one per 4 KB, which is most of the time
// spent storing it.
constexpr size_t kLargestBlock = 2 * 1024 * 1024;
// The header size is rounded up to a multiple of 16, so the data behind it keeps the block's
// 16-byte alignment. A header of 24 bytes, for instance, would take 32.
constexpr size_t kHeader = (sizeof(TBlockManager::TBlockHeader) + 15) & ~size_t{15};

// kLargestBlock bytes at a kLargestBlock boundary, or nullptr.
void* MapLargestBlock() {
  // Twice the size is mapped because an aligned range of the full size is then sure to lie inside.
  // If the mapping ran from 3 MB to 7 MB, the block would be 4 MB to 6 MB, and the pieces before
  // and behind it would be unmapped.
  const size_t span = 2 * kLargestBlock;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t from = reinterpret_cast<uintptr_t>(m);
  const uintptr_t at = (from + kLargestBlock - 1) & ~(kLargestBlock - 1);
  if (at > from) ::munmap(m, at - from);
  if (from + span > at + kLargestBlock)
    ::munmap(reinterpret_cast<void*>(at + kLargestBlock), from + span - (at + kLargestBlock));
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(at), kLargestBlock, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(at);
}

void FreeBlock(TBlockManager::TBlockHeader* B) {
  // The two kinds of memory need different release calls. A mapped block has its header inside the
  // kLargestBlock bytes, so the same constant covers all of it.
  if (B->Mapped) ::munmap(B, kLargestBlock);
  else std::free(B);
}
}  // namespace

TBlockManager::~TBlockManager() { Clear(); }

// Frees the whole chain, after which no value pointer handed out earlier may be used. The block
// size starts over from the smallest.
void TBlockManager::Clear() {
  TBlockHeader* b = StartBlock;
  while (b != nullptr) {
    TBlockHeader* next = b->Next;
    FreeBlock(b);
    b = next;
  }
  StartBlock = nullptr;
  FPos = FEnd = FRowFrom = nullptr;
  FBytesHeld = 0;
  FNextSize = kFirstBlock;
}

void TBlockManager::Reset() {
  if (StartBlock == nullptr) return;
  // The head of the chain is the block being filled, and it is kept so that reading row by row
  // reuses its memory instead of allocating for each row. Its contents count as gone: pointers
  // into it will be overwritten.
  TBlockHeader* keep = StartBlock;
  TBlockHeader* b = keep->Next;
  while (b != nullptr) {
    TBlockHeader* next = b->Next;
    FreeBlock(b);
    b = next;
  }
  keep->Next = nullptr;
  // The count drops to the kept block alone. FNextSize is left as it has grown, unlike in Clear.
  FBytesHeld = keep->Size;
  FPos = reinterpret_cast<uint8_t*>(keep) + kHeader;
  FEnd = FPos + keep->Size;
  FRowFrom = nullptr;
}

// Takes Size bytes from the current block or adds a block to the chain. Align must be a power of
// two for the masking to work. Returns nullptr when there is no memory, with the chain unchanged.
uint8_t* TBlockManager::Carve(size_t Size, size_t Align) {
  // Any carving ends the chance to give back the tail of the previous row, because FPos is about
  // to move past it.
  FRowFrom = nullptr;
  if (FPos != nullptr) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(FPos) + (Align - 1)) & ~(Align - 1);
    uint8_t* p = reinterpret_cast<uint8_t*>(at);
    // Aligning can push p beyond the end of the block; without the first test the difference would
    // turn into a huge unsigned number and seem to fit.
    if (p <= FEnd && static_cast<size_t>(FEnd - p) >= Size) {
      FPos = p + Size;
      return p;
    }
  }
  // A large value gets a block of its own behind the current one, so that
  // the rest of the current block stays in use.
  const bool own = Size > FNextSize / 4;
  const bool mapped = !own && FNextSize >= kLargestBlock;
  const size_t usable = own ? Size : mapped ? kLargestBlock - kHeader : FNextSize;
  // Guards the addition of the header size below against wrapping to a small allocation.
  if (usable > SIZE_MAX - kHeader) return nullptr;
  void* mem = mapped ? MapLargestBlock() : std::malloc(kHeader + usable);
  auto* block = static_cast<TBlockHeader*>(mem);
  if (block == nullptr) return nullptr;
  block->Size = usable;
  block->Mapped = mapped;
  ++FBlocksAllocated;
  FBytesHeld += usable;
  uint8_t* data = reinterpret_cast<uint8_t*>(block) + kHeader;
  // The new block is linked second, so StartBlock and FPos still belong to the block being filled.
  // When the chain is empty there is no such block, and the large one becomes the head, already
  // full.
  if (own && StartBlock != nullptr) {
    block->Next = StartBlock->Next;
    StartBlock->Next = block;
    return data;
  }
  // The new block becomes the head and the current one. What was left of the previous current
  // block is not used again.
  block->Next = StartBlock;
  StartBlock = block;
  // Blocks made for one large value do not speed up the growth; just the shared ones double the
  // size.
  if (!own && FNextSize < kLargestBlock) FNextSize *= 2;
  FPos = data + Size;
  FEnd = data + usable;
  return data;
}

// A size of 0 is raised to 1 so that nullptr keeps a single meaning, which is no memory.
uint8_t* TBlockManager::AllocateBlock(size_t Size) { return Carve(Size == 0 ? 1 : Size, 1); }

// Returns an even address and remembers the row, so that a GiveBackTail directly afterwards can
// shrink it. Callers ask for the longest possible size first and return what they did not use.
uint8_t* TBlockManager::AllocateRow(size_t Size) {
  if (Size == 0) Size = 1;
  // Nearly every row fits the current block: taken here without Carve's call.
  if (FPos != nullptr) {
    uint8_t* p = FPos + (reinterpret_cast<uintptr_t>(FPos) & 1);
    if (p <= FEnd && static_cast<size_t>(FEnd - p) >= Size) {
      FPos = p + Size;
      FRowFrom = p;
      return p;
    }
  }
  // Carve leaves FPos at the end of the piece when it was cut from the block being filled. The
  // comparison below uses that to decide whether the tail can be given back at all.
  uint8_t* p = Carve(Size, 2);
  // A row of a block of its own keeps its whole room.
  FRowFrom = p != nullptr && FPos == p + Size ? p : nullptr;
  return p;
}

// Moves FPos back to Block + Used, which is possible just for the row allocated last. For another
// pointer, or after some other allocation, the call does nothing to FPos and the row keeps its
// full room.
void TBlockManager::GiveBackTail(uint8_t* Block, size_t Used) {
  if (Block != nullptr && Block == FRowFrom && Used <= static_cast<size_t>(FPos - Block))
    FPos = Block + Used;
  FRowFrom = nullptr;
}

void* TBlockManager::AllocateAligned(size_t Size) {
  // Used for arrays of value pointers, which have to lie on a pointer boundary while packed rows
  // need no more than an even address.
  return Carve(Size == 0 ? 1 : Size, alignof(std::max_align_t) < 8 ? 8 : alignof(void*));
}

// ---- row positions --------------------------------------------------------------------------

TRowPositions::~TRowPositions() { std::free(FItems); }

// Grows from 256 entries by doubling. On failure the old array and its count are still valid,
// because FItems is replaced after realloc has succeeded.
bool TRowPositions::Add(TStoredRow Row) {
  if (FCount == FCapacity) {
    const Int64 grown = std::max<Int64>(256, static_cast<Int64>(FCapacity) * 2);
    if (grown > INT32_MAX) return false;
    // realloc moves large arrays by remapping pages, not by copying them.
    void* p = std::realloc(FItems, static_cast<size_t>(grown) * sizeof(TStoredRow));
    if (p == nullptr) return false;
    FItems = static_cast<TStoredRow*>(p);
    FCapacity = static_cast<Integer>(grown);
  }
  FItems[FCount++] = Row;
  return true;
}

void TRowPositions::Delete(Integer I) {
  std::memmove(FItems + I, FItems + I + 1,
               static_cast<size_t>(FCount - I - 1) * sizeof(TStoredRow));
  --FCount;
}

void TRowPositions::Clear() {
  FCount = 0;
  // A small array stays for the next result of a re-executed statement.
  if (FCapacity > 4096) {
    std::free(FItems);
    FItems = nullptr;
    FCapacity = 0;
  }
}

// ---- TMySQLField, TMySQLFields ----------------------------------------------------------------

namespace {
// A field made in a list changes what the list's stamp names.
void TouchList(TCollection* Collection) {
  // A null collection or one of another class gives a null pointer from the cast and is passed
  // over.
  if (auto* fields = dynamic_cast<TMySQLFields*>(Collection)) fields->Touch();
}
}  // namespace

TMySQLField::TMySQLField(TCollection* Collection) : TCollectionItem(Collection) {
  TouchList(Collection);
}

TMySQLField::TMySQLField(TCollection* Collection, const FLDDesc* Desc, const VCHKDesc* ValCheck,
                         Integer FieldNo, Word LocalType, Cardinal LocalSize,
                         const String& ValueList)
    : TCollectionItem(Collection) {
  if (Desc != nullptr) FDesc = *Desc;
  if (ValCheck != nullptr) FValCheck = *ValCheck;
  // The number given by the caller wins over the one in the copied descriptor.
  FDesc.iFldNum = FieldNo;
  SetLocalType(LocalType);
  FLocalSize = LocalSize;
  // Quotes are stripped, so a list written as 'a','b' is kept as a,b. The reserve is an upper
  // bound, as characters are just left out.
  FEnumVal.reserve(ValueList.size());
  for (char c : ValueList)
    if (c != '\'') FEnumVal += c;
  TouchList(Collection);
}

TMySQLField::TMySQLField(TCollection* Collection, const FLDDesc& Desc, const VCHKDesc& ValCheck,
                         Cardinal LocalSize)
    : TCollectionItem(Collection), FValCheck(ValCheck), FLocalSize(LocalSize), FDesc(Desc) {
  TouchList(Collection);
}


TMySQLFields::TMySQLFields(TMysqlResult* Result)
    : TCollection(CollectionItemClass<TMySQLField>()), FResultSet(Result) {
  Touch();
}

void TMySQLFields::Touch() {
  static std::atomic<UInt64> last{0};
  // One counter serves all lists of the process, so two lists do not get the same stamp, and a
  // changed list gets a new one. Relaxed order is enough because the number has to be unique but
  // orders no other memory.
  FStamp = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The collection calls it after an item was removed or moved, or a change
// as a whole.
void TMySQLFields::Update(TCollectionItem* Item) {
  Touch();
  TCollection::Update(Item);
}

// Makes the fields from the first missing one up to N and returns the last. When field N exists
// already the loop does not run and the result is nullptr, so callers look for an existing field
// first.
TMySQLField* TMySQLFields::MakeField(Integer N) {
  if (N < 1 || FResultSet == nullptr) throw EMySQLException::Status(DBIERR_INVALIDRECSTRUCT);
  TMySQLField* f = nullptr;
  // Fields are numbered by position, so the missing ones are made in order.
  for (Integer k = Count() + 1; k <= N; ++k) {
    FLDDesc d;
    VCHKDesc v;
    Word localType = 0;
    Cardinal localSize = 0;
    String values;
    FResultSet->GetNativeDesc(k, &d, &v, localType, localSize, values);
    f = new TMySQLField(this, &d, &v, k, localType, localSize, values);
  }
  return f;
}

// Points the fields at a new record buffer and marks them unchanged and NULL, so no state of the
// previous record carries over.
void TMySQLFields::SetFields(uint8_t* Buffer) {
  for (Integer i = 0; i < Count(); ++i) {
    auto* f = static_cast<TMySQLField*>(Items(i));
    f->SetBuffer(Buffer);
    f->SetChanged(false);
    f->SetNull(true);
  }
}

Integer TMySQLFields::FieldNumberFromName(const String& Name) const {
  for (Integer i = 0; i < Count(); ++i) {
    auto* f = static_cast<TMySQLField*>(Items(i));
    if (SameText(f->FDesc.szName, Name)) return f->FDesc.iFldNum;
  }
  // Field numbers start at 1, which leaves 0 free to mean that no field has the name.
  return 0;
}

// ---- the result set ------------------------------------------------------------------------------

TMysqlResult::TMysqlResult(IRowSource* Client, TResultType ResultType)
    : FHandle(Client),
      fType(ResultType),
      FBlockMan(std::make_unique<TBlockManager>()),
      FFieldDescs(std::make_unique<TMySQLFields>(this)) {}

TMysqlResult::~TMysqlResult() {
  try {
    // Unread rows are taken off the connection first, while the handle and the buffers still
    // exist.
    ClearUseResult();
  } catch (...) {
    // A failing drain must not leave the destructor.
  }
  ClearData();
  FFieldDescs.reset();
  ClearDescribeCache();
}

// Takes over the definitions and sizes the per-column arrays to match, which the row readers rely
// on when they write one entry per column. An arrival plan made for the former columns is dropped.
void TMysqlResult::SetFieldDefs(std::vector<TMySQLFieldDef> Defs) {
  fFields = std::move(Defs);
  fFieldsCount = static_cast<Integer>(fFields.size());
  fLengths.assign(fFields.size(), 0);
  fRowStore.assign(fFields.size(), nullptr);
  fCursorRow.assign(fFields.size(), nullptr);
  fRealRow.assign(fFields.size(), nullptr);
  fBoolEnum.assign(fFields.size(), false);
  fLengthsRead = false;
  ForgetArrival();
}

// Chooses the columns whose text is converted as rows arrive and gives each a bit number in order.
// The plan keeps a pointer to Conversion, which must outlive it.
std::shared_ptr<const TArrivalPlan> MakeArrivalPlan(const TArrivalConversion& Conversion,
                                                    const std::vector<TMySQLFieldDef>& Defs) {
  std::vector<Word> kinds;
  Conversion.Plan(Defs, kinds);
  auto plan = std::make_shared<TArrivalPlan>();
  plan->Conversion = &Conversion;
  plan->Slots.resize(Defs.size());
  for (size_t i = 0; i < Defs.size() && i < kinds.size(); ++i) {
    // The limit on slots keeps the bit numbers within the 64-bit mask of the lead. Columns beyond
    // it are simply read as text.
    if (kinds[i] == 0 || Defs[i].isInternalCalc || plan->Columns.size() == kMaxArrivalSlots) continue;
    plan->Slots[i] = {kinds[i], static_cast<Byte>(plan->Columns.size())};
    plan->Columns.push_back(static_cast<Integer>(i));
  }
  if (plan->Columns.empty()) return nullptr;
  // The lead is an 8-byte mask plus 8 bytes for each chosen column, so three columns take 32
  // bytes. The size stays even, as ParseTextRow demands.
  plan->LeadBytes = 8 + 8 * plan->Columns.size();
  return plan;
}

// Takes effect for an empty result whose columns match the plan. In the other cases, and when
// there is no memory, it leaves the result without a plan, and rows are stored in the plain form.
void TMysqlResult::PlanArrival(std::shared_ptr<const TArrivalPlan> Plan) {
  ForgetArrival();
  // Rows stored before would have no lead.
  if (!Plan || fRecList.Count() != 0 || Plan->Slots.size() != fFields.size()) return;
  // The pointer array lies in the block chain, so the plan has to be forgotten whenever the chain
  // is cleared.
  void* values = FBlockMan->AllocateAligned(fFields.size() * sizeof(uint8_t*));
  if (values == nullptr) return;
  fArrivalValues = static_cast<uint8_t**>(values);
  fLeadBytes = Plan->LeadBytes;
  fArrival = std::move(Plan);
}

void TMysqlResult::ForgetArrival() {
  fArrival.reset();
  fLeadBytes = 0;
  fArrivalValues = nullptr;
  fCurrentLead = nullptr;
}

// Writes the lead of a row just parsed, taking the text lengths from fLengths, so it must run
// before another row is read. If columns 1 and 4 are in the plan, they have bits 0 and 1, and the
// value of column 4 goes to Lead + 16.
void TMysqlResult::ConvertArrival(uint8_t* Lead, uint8_t* const* Values) {
  const TArrivalPlan& plan = *fArrival;
  const auto convert = plan.Conversion->Convert;
  UInt64 mask = 0;
  for (const Integer i : plan.Columns) {
    const uint8_t* v = Values[i];
    // NULL and text that the conversion refuses leave their bit at 0. A reader has to test the bit
    // before using the slot, which may hold anything.
    if (v == nullptr) continue;
    const TArrivalSlot s = plan.Slots[static_cast<size_t>(i)];
    const std::string_view text(reinterpret_cast<const char*>(v + 4), fLengths[static_cast<size_t>(i)]);
    if (convert(s.Kind, text, Lead + 8 + 8 * static_cast<size_t>(s.Bit))) mask |= UInt64(1) << s.Bit;
  }
  // Copied bytewise because the lead is sure of an even address but not of an 8-byte one.
  std::memcpy(Lead, &mask, 8);
}

// Adds a row of NULLs and returns its pointer array for the caller to fill. The array belongs to
// the block chain and is not freed by the caller.
uint8_t** TMysqlResult::AppendRow() {
  const size_t n = static_cast<size_t>(fFieldsCount);
  void* mem = FBlockMan->AllocateAligned(n * sizeof(uint8_t*));
  if (mem == nullptr) return nullptr;
  auto* values = static_cast<uint8_t**>(mem);
  std::fill_n(values, n, nullptr);
  if (!fRecList.Add(TStoredRow::Written(values))) return nullptr;
  ++fRowsCount;
  return values;
}

bool TMysqlResult::AppendPackedRow(const uint8_t* Block) {
  // A row stored another way has no lead.
  ForgetArrival();
  return AddPackedRow(Block);
}

// Records the block's address without copying it, so Block must stay valid as long as the row is
// in the list.
bool TMysqlResult::AddPackedRow(const uint8_t* Block) {
  if (!fRecList.Add(TStoredRow::Packed(Block))) return false;
  ++fRowsCount;
  return true;
}

void TMysqlResult::DropLastRow() {
  const Integer last = fRecList.Count() - 1;
  if (last < 0) return;
  // The cursor is moved before the row goes, so that it does not stay on a position that no longer
  // exists. Dropping the sole row leaves it at -1.
  if (fCursor == last) {
    PlaceCursor(last - 1);
    if (fRecNo >= 0) --fRecNo;
  }
  fRecList.Delete(last);
  --fRowsCount;
}

bool TMysqlResult::AppendTextRow(const Byte* Data, size_t Len, bool* OutOfMemory) {
  // Calculated columns at the end are not sent by the server. With five columns of which the last
  // two are calculated, three values are parsed and two NULLs appended.
  Integer wire = fFieldsCount;
  while (wire > 0 && fFields[static_cast<size_t>(wire - 1)].isInternalCalc) --wire;
  uint8_t* block = nullptr;
  // Value pointers are collected just when a plan needs them for the conversion; otherwise the
  // parser takes its shorter path.
  uint8_t** values = fLeadBytes != 0 ? fArrivalValues : nullptr;
  if (!ParseTextRow(Data, Len, wire, fFieldsCount - wire, *FBlockMan, block, fLengths.data(),
                    values, OutOfMemory, fLeadBytes))
    return false;
  if (values != nullptr) ConvertArrival(block - fLeadBytes, values);
  if (!AddPackedRow(block)) {
    if (OutOfMemory != nullptr) *OutOfMemory = true;
    return false;
  }
  for (Integer i = 0; i < wire; ++i) {
    // Max_Length follows the longest value seen. MaxLen uses it, so the rows read can widen the
    // record layout.
    TMySQLFieldDef& f = fFields[static_cast<size_t>(i)];
    if (fLengths[static_cast<size_t>(i)] > f.Max_Length) f.Max_Length = fLengths[static_cast<size_t>(i)];
  }
  // fLengths now holds the lengths of the row just read, which need not be the cursor's row.
  fLengthsRead = false;
  return true;
}

Integer TMysqlResult::ReadRowFrom(IRowSource& Source) {
  uint8_t* block = nullptr;
  const Integer r = Source.ReadOneRow(fFieldsCount, nullptr, fLengths.data(), *FBlockMan, block);
  // Passes on 1 for the end of the rows and -1 for an error. A row that was read but cannot be
  // added also gives -1.
  if (r != 0) return r;
  if (!AppendPackedRow(block)) return -1;
  for (Integer i = 0; i < fFieldsCount; ++i) {
    TMySQLFieldDef& f = fFields[static_cast<size_t>(i)];
    if (fLengths[static_cast<size_t>(i)] > f.Max_Length) f.Max_Length = fLengths[static_cast<size_t>(i)];
  }
  fLengthsRead = false;
  return 0;
}

// To be called once rows are stored: it stands on the first row with fBOF set, or on no row with
// fEOF set as well when there are none.
void TMysqlResult::StartCursor() {
  PlaceCursor(fRecList.Count() > 0 ? 0 : -1);
  fRecNo = fCursor;
  fEOF = fCursor < 0;
  fBOF = true;
  fLengthsRead = false;
}

// A row with its own array returns that array, so changes through it reach the row. A packed row
// is unpacked into Scratch, and the result is good until the same Scratch is used again. Scratch
// needs an entry for each column.
uint8_t** TMysqlResult::RowValues(Integer At, std::vector<uint8_t*>& Scratch) const {
  const TStoredRow row = fRecList.Get(At);
  if (!row.IsPacked()) return row.Values();
  UnpackRow(row.Block(), fFieldsCount, Scratch.data());
  return Scratch.data();
}

// Sets the position together with the row and the lead that belong to it. It must be called again
// when the row at the same position changes. fRecNo, fEOF and fBOF are left to the callers.
void TMysqlResult::PlaceCursor(Integer At) {
  fCursor = At;
  fCurrentRow = At >= 0 ? RowValues(At, fCursorRow) : nullptr;
  // Only a packed row carries a lead.
  fCurrentLead = fLeadBytes != 0 && At >= 0 && fRecList.Get(At).IsPacked()
                     ? fRecList.Get(At).Block() - fLeadBytes
                     : nullptr;
}

// A packed row has no array of its own, since fCursorRow is overwritten by the next move. It is
// therefore given one before its values can be replaced.
uint8_t** TMysqlResult::WritableCurrentRow() {
  if (fType != rtStored) return fRow;
  if (fCursor < 0 || fCurrentRow == nullptr) return nullptr;
  if (!fRecList.Get(fCursor).IsPacked()) return fCurrentRow;
  // The values stay where they are: the new array points into the packed block.
  const size_t n = static_cast<size_t>(fFieldsCount);
  void* mem = FBlockMan->AllocateAligned(n * sizeof(uint8_t*));
  if (mem == nullptr) throw std::bad_alloc();
  auto* values = static_cast<uint8_t**>(mem);
  std::copy_n(fCurrentRow, n, values);
  fRecList.Set(fCursor, TStoredRow::Written(values));
  fCurrentRow = values;
  // The lead holds conversions of the old values, and the caller is about to change them, so it
  // must no longer be consulted.
  fCurrentLead = nullptr;
  return values;
}

// ---- columns and values

TMySQLFieldDef* TMysqlResult::FieldDef(Integer I) {
  if (I < 0 || I >= fFieldsCount) return nullptr;
  return &fFields[static_cast<size_t>(I)];
}

Integer TMysqlResult::FieldIndexByName(const String& Name, bool CaseSensitive) const {
  if (Name.empty()) return -1;
  for (Integer i = 0; i < fFieldsCount; ++i) {
    const String& n = fFields[static_cast<size_t>(i)].Name;
    if (CaseSensitive ? n == Name : SameText(n, Name)) return i;
  }
  return -1;
}

TMySQLFieldDef* TMysqlResult::FieldDefByName(const String& Name, bool CaseSensitive) {
  // An unknown name gives index -1, which FieldDef answers with nullptr.
  return FieldDef(FieldIndexByName(Name, CaseSensitive));
}

const uint8_t* TMysqlResult::FieldValueByName(const String& Name, bool CaseSensitive) const {
  return FieldValue(FieldIndexByName(Name, CaseSensitive));
}

const uint8_t* TMysqlResult::FieldValue(Integer I) const {
  if (I < 0 || I >= fFieldsCount) return nullptr;
  uint8_t** row = CurrentRow();
  // The pointer leads to the value's four-byte length; nullptr means NULL, no current row or a
  // column out of range.
  return row != nullptr ? row[I] : nullptr;
}

const uint8_t* TMysqlResult::FieldValue(uint8_t* const* Row, Integer I) const {
  if (Row == nullptr || I < 0 || I >= fFieldsCount) return nullptr;
  return Row[I];
}

Cardinal TMysqlResult::FieldLength(Integer I) const {
  // Reads as 0 until the lengths of the current row have been fetched, so 0 does not prove that
  // the value is empty.
  if (I < 0 || I >= fFieldsCount || !fLengthsRead) return 0;
  return fLengths[static_cast<size_t>(I)];
}

void TMysqlResult::FetchLengths() {
  if (fType == rtUsed) {
    // The lengths came with the row when Next read it, so there is nothing to compute.
    fLengthsRead = true;
    return;
  }
  if (fCurrentRow == nullptr) {
    std::fill(fLengths.begin(), fLengths.end(), 0);
    fLengthsRead = false;
    return;
  }
  for (Integer i = 0; i < fFieldsCount; ++i) {
    const uint8_t* v = fCurrentRow[i];
    fLengths[static_cast<size_t>(i)] = v != nullptr ? ReadInt32(v) : 0;
  }
  fLengthsRead = true;
}

void TMysqlResult::SetHasLengths(bool Value) {
  if (Value && !fLengthsRead) FetchLengths();
}

void TMysqlResult::SetFieldData(Integer I, const uint8_t* Value, const uint8_t* End) {
  // The column is checked first, so a wrong index does not make a packed row take an array of its
  // own.
  uint8_t** row = I >= 0 && I < fFieldsCount ? WritableCurrentRow() : nullptr;
  if (row == nullptr) return;
  // The previous value stays in the block chain until the result is cleared.
  if (Value == nullptr) {
    row[I] = nullptr;
    return;
  }
  const TMySQLFieldDef& f = fFields[static_cast<size_t>(I)];
  // A codec is passed along just when the connection's text is not UTF-8 already.
  const TTextCodec* codec = FHandle != nullptr && !Utf8Mode() ? &FHandle->GetCodec() : nullptr;
  const uint8_t* p = Value;
  uint8_t* buf = nullptr;
  const NativeInt size = ConvertBinaryToTarn(p, End, f.WireType, f.Flags,
                                             static_cast<Integer>(f.Decimals), buf, true, true,
                                             codec, FBlockMan.get());
  // A conversion that yields nothing stores NULL. The new value lies in the block chain like the
  // others.
  row[I] = size > 0 ? buf : nullptr;
  fLengthsRead = false;
}

// ---- navigation

void TMysqlResult::ReleaseClient() {
  if (FHandle == nullptr) return;
  IRowSource* c = FHandle;
  // The handle is cleared before the call, so a second release, even one made from within it,
  // finds nothing to do.
  FHandle = nullptr;
  c->ReleaseUsedResult(*this, fRowsCount);
}

void TMysqlResult::First() {
  fBOF = true;
  if (fType == rtUsed) {
    // Rows already read cannot be visited again, so this sets the flags and does not move.
    fEOF = fRowsCount == 0;
    return;
  }
  fLengthsRead = false;
  if (fRecList.Count() > 0) {
    PlaceCursor(0);
    fRecNo = 0;
    fEOF = false;
  } else {
    fEOF = true;
    fRecNo = -1;
  }
}

// Moves to the next row. A result read row by row fetches it from the client, while a stored one
// steps through its list, fetching more first when rows are loaded on demand.
void TMysqlResult::Next() {
  if (fType == rtUsed) {
    fBOF = fRowsCount == 0;
    fEOF = false;
    fLengthsRead = true;
    if (FHandle == nullptr) {
      fEOF = true;
      if (fLastRow == 0) fLastRow = -1;
      return;
    }
    // The memory of the previous row is reused here, so a caller that wants to keep its values
    // must have copied them before.
    FBlockMan->Reset();
    std::fill(fRowStore.begin(), fRowStore.end(), nullptr);
    fRow = fRowStore.data();
    uint8_t* block = nullptr;
    const Integer r = FHandle->ReadOneRow(fFieldsCount, fRow, fLengths.data(), *FBlockMan, block);
    if (r == 0) {
      // Numbers start at 0, so the count of rows read so far is the number of the new one.
      fRecNo = fRowsCount;
      ++fRowsCount;
      return;
    }
    // 1 for the end and -1 for an error are both kept and both end the reading; the client is then
    // free for other commands.
    fLastRow = static_cast<SmallInt>(r);
    fRow = nullptr;
    fEOF = true;
    ReleaseClient();
    return;
  }
  // This has to come before the position is compared with the row count, or the last row loaded so
  // far would be taken for the end.
  CheckAndFetchNext();
  fLengthsRead = false;
  const Integer at = fCursor;
  if (at >= 0 && at + 1 < fRecList.Count()) {
    PlaceCursor(at + 1);
    ++fRecNo;
    fEOF = false;
  } else {
    // At the end the cursor stays on the last row and fEOF alone tells.
    fEOF = true;
  }
  fBOF = fRowsCount == 0;
}

bool TMysqlResult::Prior() {
  if (fType == rtUsed) {
    fBOF = true;
    fEOF = fRowsCount == 0;
    return fEOF;
  }
  fLengthsRead = false;
  const Integer at = fCursor;
  if (at > 0) {
    PlaceCursor(at - 1);
    --fRecNo;
    fBOF = false;
  } else {
    fBOF = true;
  }
  fEOF = fRowsCount == 0;
  // The return value is whether the result has no rows, not whether the cursor moved; for the
  // latter, look at fBOF.
  return fEOF;
}

void TMysqlResult::Last() {
  if (fType == rtUsed) {
    fEOF = true;
    if (FHandle == nullptr) return;
    FBlockMan->Reset();
    std::fill(fRowStore.begin(), fRowStore.end(), nullptr);
    fRow = fRowStore.data();
    Integer r;
    uint8_t* block = nullptr;
    // The remaining rows are read and thrown away, with the block reused each time, so memory does
    // not grow with their number. Afterwards there is no current row, but fRowsCount holds the
    // total.
    while ((r = FHandle->ReadOneRow(fFieldsCount, fRow, fLengths.data(), *FBlockMan, block)) == 0) {
      ++fRowsCount;
      FBlockMan->Reset();
    }
    fLastRow = static_cast<SmallInt>(r);
    fRow = nullptr;
    fRecNo = fRowsCount - 1;
    ReleaseClient();
    return;
  }
  if (FHandle != nullptr && FHandle->GetFetchOnDemand())
    while (fLastRow == 0 && FetchNext()) {
    }
  // For a stored result the rows still to come were loaded above, so the last position is the real
  // end.
  fLengthsRead = false;
  if (fRecList.Count() > 0) PlaceCursor(fRecList.Count() - 1);
  fEOF = true;
  fBOF = fRowsCount == 0;
  fRecNo = fRowsCount - 1;
}

void TMysqlResult::SetRecNo(Int64 N) {
  if (fType != rtStored) return;
  if (FHandle != nullptr && FHandle->GetFetchOnDemand())
    while (N >= fRowsCount && fLastRow == 0 && FetchNext()) {
    }
  // A number outside the rows leaves cursor and flags untouched. Numbers start at 0, and rows
  // loaded on demand have been fetched up to N before this test.
  if (N < 0 || N >= fRowsCount) return;
  PlaceCursor(static_cast<Integer>(N));
  fRecNo = N;
  fBOF = false;
  fEOF = false;
  fLengthsRead = false;
}

bool TMysqlResult::RealCurrentRow(uint8_t**& Row, Int64 RecNo) const {
  Row = nullptr;
  if (fType != rtStored || RecNo < 0 || RecNo >= fRecList.Count()) return false;
  // Uses a scratch array of its own, so looking at another row does not overwrite the unpacked
  // current one. For a packed row the pointers hold until the next call.
  Row = RowValues(static_cast<Integer>(RecNo), fRealRow);
  return true;
}

void TMysqlResult::DeleteCurrentRecord() {
  if (fType != rtStored || fCursor < 0) return;
  const Integer at = fCursor;
  fRecList.Delete(at);
  --fRowsCount;
  fLengthsRead = false;
  // The row's storage stays in the block chain until the result is cleared.
  if (at < fRecList.Count()) {
    // The following row has moved to this position, so the cursor is placed again to pick up its
    // values. Deleting B from A, B, C leaves position 1 on C, with fRecNo unchanged.
    PlaceCursor(at);
  } else if (at > 0) {
    // The cursor moves back, so its number follows it.
    PlaceCursor(at - 1);
    --fRecNo;
  } else {
    PlaceCursor(-1);
    fRecNo = -1;
    fEOF = true;
    fBOF = true;
  }
}

void TMysqlResult::SwapCurrentRecord(Int64 RecNo) {
  if (fType != rtStored || fCursor < 0 || RecNo < 0 || RecNo >= fRecList.Count()) return;
  const Integer other = static_cast<Integer>(RecNo);
  const TStoredRow kept = fRecList.Get(fCursor);
  fRecList.Set(fCursor, fRecList.Get(other));
  fRecList.Set(other, kept);
  // The position is the same but another row lies there now, so the values and the lead have to be
  // taken anew.
  PlaceCursor(fCursor);
  fLengthsRead = false;
}

// ---- lifecycle and fetching

void TMysqlResult::ClearData() {
  fRecList.Clear();
  fCursor = -1;
  fCurrentRow = nullptr;
  fRow = nullptr;
  std::fill(fRowStore.begin(), fRowStore.end(), nullptr);
  std::fill(fLengths.begin(), fLengths.end(), 0);
  fLengthsRead = false;
  fRowsCount = 0;
  fRecNo = -1;
  // The plan's pointer array lies in the block chain, so it is dropped before the blocks are
  // freed.
  ForgetArrival();
  FBlockMan->Clear();
}

// Frees the connection from a half-read result. The server has sent the remaining rows anyway, and
// they must be read off before the reply of a next command can be.
void TMysqlResult::ClearUseResult() {
  if (fType != rtUsed || FHandle == nullptr) return;
  if (FHandle->InUseResultState()) {
    const bool withStatus = (FHandle->GetClientFlag() & CLIENT_RESERVED) != 0;
    const Byte* data = nullptr;
    size_t len = 0;
    // Ends at the end-of-rows packet or at a failed read; the client is released in both cases.
    while (FHandle->ReadPacket(data, len)) {
      if (IsEOFPacket(data, len)) {
        Word warnings = 0, status = 0;
        if (withStatus && ReadEOFStatus(data, len, warnings, status))
          FHandle->KeepEOFStatus(warnings, status);
        break;
      }
    }
  }
  fRow = nullptr;
  ReleaseClient();
}

void TMysqlResult::ClosePreparedResult() {
  // The connection is drained before the storage goes. Column definitions stay, ready for the
  // statement to be executed again.
  ClearUseResult();
  ClearData();
}

bool TMysqlResult::FetchNext() {
  if (FHandle == nullptr) return false;
  return FHandle->readFetchRows(*this);
}

void TMysqlResult::CheckAndFetchNext() {
  // Fetches more just when the cursor stands on the last row loaded, so stepping through earlier
  // rows costs no reading.
  if (FHandle != nullptr && FHandle->GetFetchOnDemand() && fCursor >= 0 &&
      fCursor == fRecList.Count() - 1)
    FetchNext();
}

// ---- descriptors and record layout

namespace {

bool IsFixed8(Byte T) { return WireTypeOf(T).Slot == 8; }

// The larger of the declared length and the longest value seen: a column declared with 10 that
// delivered 14 bytes counts as 14.
Int64 MaxLen(const TMySQLFieldDef& F) { return std::max(F.Length, F.Max_Length); }

// The local type of a column of wire type Def.WireType: a Boolean ENUM and a
// SET as themselves, JSON and character columns too long for a slot as
// blobs; IsText tells a text blob.
Byte MappedType(const TMySQLFieldDef& Def, bool BoolEnum, bool& IsText) {
  // Starts from the wire type and not from FieldType, so mapping a column again gives the same
  // result as the first time. A SET is tested after the Boolean ENUM and wins over it.
  Byte t = Def.WireType;
  IsText = false;
  if (BoolEnum) t = MYSQL_TYPE_ENUM;
  if (IsSET(&Def)) t = MYSQL_TYPE_SET;
  const TWireForm form = WireTypeOf(t).Form;
  if (form == wfJson) {
    // JSON maps like LONGTEXT.
    t = MYSQL_TYPE_BLOB;
    IsText = true;
  } else if (form == wfBlob) {
    // A blob is binary when it has both the binary flag and the binary character set; with one of
    // them missing it is text.
    IsText = !(IsBINARY(&Def) && Def.charsetnr == BINARY_CHARSET);
  }
  // A length of 8191 still gets a slot in the record, while 8192 makes the column a blob.
  if (form == wfString && MaxLen(Def) >= 8192) {
    t = MYSQL_TYPE_BLOB;
    IsText = true;
  }
  return t;
}

// The local type of a column whose descriptors were built before: no
// member list is looked up for it, so it is no Boolean ENUM.
Byte LocalType(const TMySQLFieldDef& Def) {
  bool text = false;
  return MappedType(Def, false, text);
}

}  // namespace

Integer DecimalPrecision(const TMySQLFieldDef& F) {
  // The length counts the decimal point and the sign. A signed DECIMAL(10,2) has length 12, which
  // gives 12 - 1 - 1 = 10; unsigned it is 11 - 1 = 10. The result is held between 1 and 65.
  Int64 p = F.Length - (F.Decimals > 0 ? 1 : 0) - (IsUNSIGNED(&F) ? 0 : 1);
  return static_cast<Integer>(std::clamp<Int64>(p, 1, 65));
}

bool DecimalIsBcd(const TMySQLFieldDef& F) {
  return WireTypeOf(F.FieldType).Form == wfDecimal && DecimalPrecision(F) >= 16;
}

namespace {

// BINARY and VARBINARY short enough for a slot.
bool IsByteString(const TMySQLFieldDef& F) {
  return WireTypeOf(F.FieldType).Form == wfString && F.charsetnr == BINARY_CHARSET &&
         MaxLen(F) < 8192;
}

Integer ClampSlot(Int64 V) {
  // Limits the size so that a long column's 64-bit length becomes a positive Integer instead of
  // wrapping.
  return static_cast<Integer>(std::min<Int64>(V, 0x3FFFFFFF));
}

}  // namespace

// Size of the column's slot in a record. It asks the local type, so the column has to be described
// first. The order of the tests matters: a wide decimal must be kept out of the 8-byte case and
// reach its own.
Integer TMysqlResult::FieldMaxSize(Integer I) const {
  if (I < 0 || I >= fFieldsCount) return 0;
  const TMySQLFieldDef& f = fFields[static_cast<size_t>(I)];
  if (IsBLOB(&f)) return 8;
  // NEWDATE, JSON and GEOMETRY map to 8-byte slots too: the slot must hold
  // what the descriptor says.
  const TWireType& type = WireTypeOf(f.FieldType);
  if (IsFixed8(f.FieldType) && !DecimalIsBcd(f)) return 8;
  if (type.Slot == 2) return 2;
  if (type.Form == wfEnum && fBoolEnum[static_cast<size_t>(I)]) return 2;
  if (DecimalIsBcd(f)) return static_cast<Integer>(sizeof(TBcd));
  // A BINARY slot holds its bytes; a VARBINARY one its length first.
  if (IsByteString(f)) return ClampSlot(MaxLen(f) + (f.FieldType == MYSQL_TYPE_VAR_STRING ? 2 : 0));
  // Slot and descriptor are sized from the same length, so that what the
  // descriptor says fits the slot.
  const Int64 l = MaxLen(f);
  // Three units a byte plus two for binary text: a length of 10 takes 32, the same size that the
  // descriptor works out.
  if (Utf8Mode() && f.charsetnr == BINARY_CHARSET) return ClampSlot(l * 3 + 2);
  return ClampSlot(l + 2);
}

Integer TMysqlResult::FieldOffset(Integer N) const {
  if (N < 1 || N > fFieldsCount) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  Integer sum = 0;
  // Sums the slots in front of column N, so these columns must have their local types by now. That
  // is why they are described in ascending order.
  for (Integer i = 0; i < N - 1; ++i) sum += FieldMaxSize(i);
  return sum;
}

void TMysqlResult::SetRecordSize() {
  Cardinal sum = 0;
  for (Integer i = 0; i < fFieldsCount; ++i) sum += static_cast<Cardinal>(FieldMaxSize(i));
  // One extra byte is counted per column behind the slots. Slots of 8, 2 and 22 bytes give 32 + 3
  // = 35, and the null offsets set elsewhere then start at 35 and go on with 39 and 43.
  FRecordSize = sum + static_cast<Cardinal>(fFieldsCount);
}

void TMysqlResult::KeepLeadingColumns(Integer Count) {
  if (Count < 1 || Count >= fFieldsCount) return;
  // The fields are built while all columns are still there, so that the surplus ones can be
  // deleted below and the rest exist.
  if (FFieldDescs->Count() == 0) InitFieldDescs();
  const size_t n = static_cast<size_t>(Count);
  // A packed row is unpacked value by value from its start: it gives its
  // first Count values whatever follows them.
  fFieldsCount = Count;
  fFields.resize(n);
  fLengths.resize(n);
  fRowStore.resize(n);
  fCursorRow.resize(n);
  fRealRow.resize(n);
  fBoolEnum.resize(n);
  if (fArrival) {
    // The leads stay whole; the columns that went are no longer read, nor
    // converted (another result may share the plan).
    auto kept = std::make_shared<TArrivalPlan>(*fArrival);
    // The change is made on a copy. The bits and LeadBytes stay as they were, since rows already
    // stored carry leads of the old size.
    kept->Slots.resize(n);
    std::erase_if(kept->Columns, [&](Integer I) { return static_cast<size_t>(I) >= n; });
    fArrival = std::move(kept);
  }
  if (FDescsColumns.size() > n) FDescsColumns.resize(n);
  while (FFieldDescs->Count() > Count) FFieldDescs->Delete(FFieldDescs->Count() - 1);
  SetRecordSize();
  FBlockMan->RecordSize = FRecordSize;
  for (Integer k = 1; k <= Count; ++k)
    static_cast<TMySQLField*>(FFieldDescs->Items(k - 1))->FDesc.iNullOffset =
        FRecordSize + 4 * static_cast<Cardinal>(k - 1);
  FFieldDescs->Touch();
  // Generation 0 keeps RefreshFieldDescs from taking these cut-down descriptors for those of the
  // last execution.
  FDescsGeneration = 0;
  fLengthsRead = false;
  // The current row is fetched again with the new number of columns.
  if (fType == rtStored) PlaceCursor(fCursor);
}

void TMysqlResult::DropColumns(Integer From, Integer Count) {
  // Dropping all columns is refused. The range is tested by subtraction, so From + Count cannot
  // overflow on large arguments.
  if (From < 0 || Count < 1 || Count > fFieldsCount - From || Count == fFieldsCount) return;
  if (From + Count == fFieldsCount) return KeepLeadingColumns(From);
  if (FFieldDescs->Count() == 0) InitFieldDescs();
  const Integer left = fFieldsCount - Count;
  // A packed row is unpacked from its start with a value per column: the
  // values behind the dropped ones are only found through a pointer array.
  // All are made before any row changes, so that no memory failure leaves
  // rows of both widths.
  std::vector<uint8_t**> arrays(static_cast<size_t>(fRecList.Count()));
  std::vector<uint8_t*> scratch(static_cast<size_t>(fFieldsCount));
  for (Integer at = 0; at < fRecList.Count(); ++at) {
    void* mem = FBlockMan->AllocateAligned(static_cast<size_t>(left) * sizeof(uint8_t*));
    if (mem == nullptr) throw std::bad_alloc();
    auto* values = static_cast<uint8_t**>(mem);
    uint8_t** row = RowValues(at, scratch);
    std::copy_n(row, From, values);
    // With five columns, From 1 and Count 2, column 0 stays in place and columns 3 and 4 move to 1
    // and 2. Just the pointers are copied; the values stay in their blocks.
    std::copy(row + From + Count, row + fFieldsCount, values + From);
    arrays[static_cast<size_t>(at)] = values;
  }
  for (Integer at = 0; at < fRecList.Count(); ++at)
    fRecList.Set(at, TStoredRow::Written(arrays[static_cast<size_t>(at)]));
  // The rows are pointer arrays now and have no lead in front.
  ForgetArrival();
  auto erase = [&](auto& V) {
    // The check covers a list shorter than the columns, such as FDescsColumns before it has been
    // filled.
    if (V.size() > static_cast<size_t>(From))
      V.erase(V.begin() + From, V.begin() + std::min(V.size(), static_cast<size_t>(From + Count)));
  };
  erase(fFields);
  erase(fLengths);
  erase(fBoolEnum);
  erase(FDescsColumns);
  fRowStore.assign(static_cast<size_t>(left), nullptr);
  fCursorRow.assign(static_cast<size_t>(left), nullptr);
  fRealRow.assign(static_cast<size_t>(left), nullptr);
  fFieldsCount = left;
  // The same index is deleted each time because the fields behind it move down.
  for (Integer k = 0; k < Count; ++k) FFieldDescs->Delete(From);
  SetRecordSize();
  FBlockMan->RecordSize = FRecordSize;
  // The fields behind the dropped ones take their numbers and places.
  for (Integer k = 1; k <= left; ++k) {
    auto* f = static_cast<TMySQLField*>(FFieldDescs->Items(k - 1));
    // Numbers, offsets and null offsets depend on the columns in front, so they are worked out
    // again after fFields and the record size have their new state.
    f->FDesc.iFldNum = k;
    f->FValCheck.iFldNum = static_cast<DBIULong>(k);
    f->FDesc.iOffset = static_cast<DBIULong>(FieldOffset(k));
    f->FDesc.iNullOffset = FRecordSize + 4 * static_cast<Cardinal>(k - 1);
  }
  FFieldDescs->Touch();
  FDescsGeneration = 0;
  fLengthsRead = false;
  if (fType == rtStored) PlaceCursor(fCursor);
}

// Builds the fields from scratch. Describing a column also sets its local type, on which the
// offset of the next one depends, so the order must be ascending.
void TMysqlResult::InitFieldDescs() {
  FFieldDescs->Clear();
  ClearDescribeCache();
  fBoolEnum.assign(fFields.size(), false);
  for (Integer k = 1; k <= fFieldsCount; ++k) {
    FLDDesc d;
    VCHKDesc v;
    Word localType = 0;
    Cardinal localSize = 0;
    String values;
    GetNativeDesc(k, &d, &v, localType, localSize, values);
    new TMySQLField(FFieldDescs.get(), &d, &v, k, localType, localSize, values);
  }
  // The null offsets lie behind the whole record, whose size is known once all columns are
  // described, hence the second pass over the fields.
  SetRecordSize();
  FBlockMan->RecordSize = FRecordSize;
  for (Integer k = 1; k <= fFieldsCount; ++k)
    static_cast<TMySQLField*>(FFieldDescs->Items(k - 1))->FDesc.iNullOffset =
        FRecordSize + 4 * static_cast<Cardinal>(k - 1);
  FFieldDescs->Touch();
  FDescsGeneration = 0;
  FDescsColumns.clear();
  FDescsColumns.reserve(fFields.size());
  FDescsLookedUp = false;
  FDescsUtf8 = Utf8Mode();
  for (const TMySQLFieldDef& f : fFields) {
    FDescsColumns.push_back(MaxLen(f));
    // Members and bit widths may come from a lookup in the table and not from the definitions.
    // Such descriptors are marked, so that they are not reused on the strength of equal
    // definitions.
    if (IsENUM(&f) || IsSET(&f) || WireTypeOf(f.FieldType).Form == wfBits) FDescsLookedUp = true;
  }
}

void TMysqlResult::InitFieldDescs(TFieldDescsCopy& Last, UInt64 Generation) {
  // The kept descriptors are copied when generation, text mode, column count and lengths all agree
  // and no fields exist yet. A generation of 0 does not match.
  bool copy = Generation != 0 && Last.Generation == Generation && Last.Utf8 == Utf8Mode() &&
              Last.Columns.size() == fFields.size() && FFieldDescs->Count() == 0;
  for (size_t i = 0; copy && i < fFields.size(); ++i)
    copy = MaxLen(fFields[i]) == Last.Columns[i].MaxLen;
  if (!copy) {
    InitFieldDescs();
    Last.Columns.clear();
    // Descriptors that involved lookups are not kept; generation 0 marks Last as empty.
    Last.Generation = Generation != 0 && !FDescsLookedUp ? Generation : 0;
    if (Last.Generation == 0) return;
    Last.Utf8 = FDescsUtf8;
    Last.RecordSize = FRecordSize;
    Last.Columns.reserve(fFields.size());
    for (Integer k = 1; k <= fFieldsCount; ++k) {
      const auto* f = static_cast<const TMySQLField*>(FFieldDescs->Items(k - 1));
      const TMySQLFieldDef& d = fFields[static_cast<size_t>(k - 1)];
      Last.Columns.push_back({f->FDesc, f->FValCheck, f->FLocalSize, MaxLen(d)});
    }
    return;
  }
  ClearDescribeCache();
  fBoolEnum.assign(fFields.size(), false);
  FDescsGeneration = 0;
  FDescsColumns.clear();
  FDescsColumns.reserve(fFields.size());
  FDescsLookedUp = false;
  FDescsUtf8 = Last.Utf8;
  for (size_t i = 0; i < fFields.size(); ++i) {
    const TFieldDescsCopy::TColumn& c = Last.Columns[i];
    // The copied descriptor already holds its offset and null offset, so no second pass is needed
    // here.
    new TMySQLField(FFieldDescs.get(), c.Desc, c.ValCheck, c.LocalSize);
    // The definitions are fresh and still have the wire type, so the local type has to be set as a
    // full description would have set it.
    fFields[i].FieldType = LocalType(fFields[i]);
    FDescsColumns.push_back(c.MaxLen);
  }
  FRecordSize = Last.RecordSize;
  FBlockMan->RecordSize = FRecordSize;
}

// Keeps the fields across executions of a statement when nothing they are built from has changed,
// and rebuilds them otherwise. A longer value than before is enough for a rebuild, since slots are
// sized by it.
void TMysqlResult::RefreshFieldDescs() {
  bool keep = FDescsGeneration != 0 && FDescsGeneration == FExecGeneration &&
              !FDescsLookedUp && FDescsUtf8 == Utf8Mode() &&
              FDescsColumns.size() == fFields.size() && FFieldDescs->Count() == fFieldsCount;
  for (size_t i = 0; keep && i < fFields.size(); ++i)
    keep = MaxLen(fFields[i]) == FDescsColumns[i];
  if (keep) {
    // Even when the fields are kept, the definitions need their local types again.
    for (TMySQLFieldDef& f : fFields) f.FieldType = LocalType(f);
    return;
  }
  InitFieldDescs();
  FDescsGeneration = FExecGeneration;
}

void TMysqlResult::GetNativeDesc(Integer N, FLDDesc* Desc, VCHKDesc* ValCheck, Word& LocalType,
                                 Cardinal& LocalSize, String& ValueList) {
  if (Desc == nullptr) return;
  if (N < 1 || N > fFieldsCount) throw EMySQLException::Status(DBIERR_INVALIDRECSTRUCT);
  // Taken by reference, because describing the column also changes its FieldType.
  TMySQLFieldDef& f = fFields[static_cast<size_t>(N - 1)];
  const TMySQLVersion ver = FHandle != nullptr ? FHandle->GetServerVersion() : TMySQLVersion{};
  ValueList.clear();
  if ((IsENUM(&f) || IsSET(&f)) && !(ver.Maj > 7 && SameText(f.db, "mysql"))) {
    // The member list belongs to the column of the table, not to its label.
    const String table = f.db.empty() ? "." + f.org_table : QuoteTableReference(f.db, f.org_table);
    ValueList = InternaENUM_SET_Value(table, f.org_name.empty() ? f.Name : f.org_name);
  }
  VCHKDesc local;
  ConverMySQLtoFrameworkFieldInfo(f, N, FieldOffset(N), *Desc,
                                  ValCheck != nullptr ? *ValCheck : local, ValueList);
  // Must follow the conversion, which replaces the column's type.
  LocalType = f.FieldType;
  if (IsBLOB(&f)) {
    LocalSize = static_cast<Cardinal>(std::min<Int64>(MaxLen(f), 0xFFFFFFFF));
  } else if (WireTypeOf(f.FieldType).Form == wfBits) {
    // For versions below 50021 and from 50100 to 50109 the width is looked up in the table.
    // Otherwise it comes from the length in bits, rounded up to bytes: 10 bits give (10 + 7) / 8 =
    // 2.
    const Integer v = MySQLVersionToInt(ver);
    if (FHandle != nullptr && (v < 50021 || (v >= 50100 && v <= 50109)))
      LocalSize = static_cast<Cardinal>(InternalBitFieldLocalSize(f.Table, f.Name));
    else
      LocalSize = static_cast<Cardinal>((f.Length + 7) / 8);
  } else {
    LocalSize = static_cast<Cardinal>(FieldMaxSize(N - 1));
  }
}

void TMysqlResult::FieldMapping(Integer FieldType, Int64 Length, Word& FldType, Word& SubType,
                                Int64& Size, bool IsText, bool IsUnsigned, bool IsBoolEnum) {
  FldType = fldUNKNOWN;
  SubType = 0;
  Size = 0;
  // A type outside the table, or one without a local type, leaves fldUNKNOWN with size 0.
  if (FieldType < 0 || FieldType > 0xFF) return;
  const TWireType& type = WireTypes[static_cast<size_t>(FieldType)];
  if (type.Fld == fldUNKNOWN) return;
  if (type.Form == wfEnum && IsBoolEnum) {
    FldType = fldBOOL;
    Size = 2;
    return;
  }
  FldType = IsUnsigned ? type.FldUnsigned : type.Fld;
  // TINY_BLOB is a blob like the others.
  if (FldType == fldBLOB && IsText) SubType = fldstMEMO;
  // A slot of 0 in the type table means variable length, which takes the length plus 2.
  Size = type.Slot != 0 ? type.Slot : Length + 2;
}

namespace {

// Exactly two one-character members, each one of t f y n in either case.
bool IsBooleanMemberList(const String& List) {
  // Expects the list with quotes already removed. Y,N and t,f pass; yes,no fails for its length,
  // and a list of three fails for its second comma.
  const size_t comma = List.find(',');
  if (comma == String::npos || List.find(',', comma + 1) != String::npos) return false;
  const String a = List.substr(0, comma), b = List.substr(comma + 1);
  auto ok = [](const String& s) {
    if (s.size() != 1) return false;
    const char c = LoCase(s[0]);
    return c == 't' || c == 'f' || c == 'y' || c == 'n';
  };
  return ok(a) && ok(b);
}


}  // namespace

// Fills both descriptors and, as a side effect, sets the column's local type and its entry in
// fBoolEnum.
void TMysqlResult::ConverMySQLtoFrameworkFieldInfo(TMySQLFieldDef& Def, Integer FieldNo,
                                                   Integer Offset, FLDDesc& Desc,
                                                   VCHKDesc& ValCheck, const String& ValueList) {
  Desc = FLDDesc{};
  ValCheck = VCHKDesc{};
  Desc.iFldNum = FieldNo;
  ValCheck.iFldNum = static_cast<DBIULong>(FieldNo);
  Desc.NativeIsUnsigned = IsUNSIGNED(&Def);
  Desc.CharSetNumber = Def.charsetnr;
  // Binary text is sized at three units a byte (FieldSlotSize).
  if (Utf8Mode() && Def.charsetnr != BINARY_CHARSET) Desc.iCharBytes = FHandle->GetResultCharBytes();
  Desc.bBinary = IsBINARY(&Def);
  const bool boolEnum = IsBooleanMemberList(ValueList);
  const Int64 l = MaxLen(Def);
  Desc.isPrimaryKey = IsPRIKEY(&Def);
  Desc.isKey = IsKEY(&Def);
  bool isText = false;
  // The mapped type is kept aside until the end, since the tests on Def in between still read the
  // type it had before.
  const Byte t = MappedType(Def, boolEnum, isText);
  Int64 size = 0;
  FieldMapping(t, l, Desc.iFldType, Desc.iSubType, size, isText, Desc.NativeIsUnsigned, boolEnum);
  const bool byteString = WireTypeOf(t).Form == wfString && IsByteString(Def);
  if (DecimalIsBcd(Def)) {
    // Too wide for a double to hold exactly.
    Desc.iFldType = fldFMTBCD;
    size = static_cast<Int64>(sizeof(TBcd));
    Desc.iUnits1 = static_cast<DBIULong>(DecimalPrecision(Def));
    Desc.iUnits2 = static_cast<DBIULong>(Def.Decimals);
  } else if (byteString) {
    Desc.iFldType = t == MYSQL_TYPE_STRING ? fldBYTES : fldVARBYTES;
    Desc.iUnits1 = static_cast<DBIULong>(l);
    // A VARBINARY slot has two more bytes for the length in front, in agreement with FieldMaxSize.
    size = t == MYSQL_TYPE_STRING ? l : l + 2;
  } else if (WireTypeOf(t).Sort == scFloat) {
    Desc.iUnits1 = 32;
  } else if (Desc.iFldType == fldZSTRING) {
    // The size arrives as length plus 2. For a length of 10 that is 12, and 12 * 3 - 4 = 32, which
    // is three units a byte plus 2.
    if (Utf8Mode() && Def.charsetnr == BINARY_CHARSET) size = size * 3 - 4;
    Desc.iUnits1 = static_cast<DBIULong>(size - 2);
  } else {
    Desc.iUnits1 = static_cast<DBIULong>(size);
  }
  if (Desc.iFldType != fldFMTBCD) Desc.iUnits2 = 0;
  Desc.iLen = static_cast<DBIULong>(size);
  if ((Desc.iFldType == fldINT32 || Desc.iFldType == fldUINT32 || Desc.iFldType == fldINT64 ||
       Desc.iFldType == fldUINT64) &&
      IsAUTOINCREMENT(&Def))
    Desc.iSubType = fldstAUTOINC;
  Desc.iOffset = static_cast<DBIULong>(Offset);
  Desc.efldvVchk = fldvUNKNOWN;
  if (IsNOTNULL(&Def) || IsPRIKEY(&Def) || IsUNIQUEKEY(&Def)) {
    ValCheck.bRequired = 1;
    Desc.required = true;
  }
  // Set for columns that may be left out of an insert: those that allow NULL, number themselves or
  // are timestamps.
  ValCheck.bHasDefVal =
      (!IsNOTNULL(&Def) || IsAUTOINCREMENT(&Def) || t == MYSQL_TYPE_TIMESTAMP) ? 1 : 0;
  Desc.szName = Def.Name;
  // A column without a table is an expression and counts as calculated, unless its catalog marks
  // it as one made by the client.
  if (Def.Table.empty()) {
    if (Def.catalog == "IntCalc") Desc.isInternalCalc = Def.isInternalCalc;
    else Desc.bCalcField = true;
  }
  Desc.BdeFieldType = Def.BdeFieldType;
  // Stored after the tests above. FieldMaxSize and the offsets of later columns rely on it.
  Def.FieldType = t;
  if (FieldNo >= 1 && FieldNo <= fFieldsCount)
    fBoolEnum[static_cast<size_t>(FieldNo - 1)] = t == MYSQL_TYPE_ENUM && boolEnum;
}

namespace {

// What the DESCRIBE lookups take as the column's name.
String DescribeFieldName(String Name) {
  // Cuts a table prefix up to the first dot and then removes the quotes, so t.`a` becomes a.
  const size_t dot = Name.find('.');
  if (dot != String::npos) Name.erase(0, dot + 1);
  return UnquoteIdentifier(Name);
}

}  // namespace

String TMysqlResult::InternaENUM_SET_Value(const String& TableName, const String& FieldName) {
  if (TableName.empty() || FieldName.empty()) return String();
  String table = TableName;
  if (table[0] == '.') table = GetTable(FQuery);
  if (table.empty()) return String();
  String field = FieldName;
  // The handler may replace the label by the real column name before the lookup.
  if (FOnGetSQLFldName) FOnGetSQLFldName(this, field);
  field = DescribeFieldName(field);
  TMySQLDescribeCacheItem* item = GetDescribeItem(table, field);
  if (item == nullptr) return String();
  const String& type = item->FieldType;
  const size_t open = type.find('(');
  if (open == String::npos) return String();
  const size_t close = type.find(')', open + 1);
  String r;
  // Copies what stands between the parentheses without quotes, so enum('Y','N') gives Y,N, the
  // form that IsBooleanMemberList expects. A type without parentheses has returned an empty list
  // by now.
  for (size_t i = open + 1; i < type.size() && i != close; ++i)
    if (type[i] != '\'') r += type[i];
  return r;
}

Integer TMysqlResult::InternalBitFieldLocalSize(const String& TableName,
                                                const String& FieldName) {
  if (TableName.empty() || FieldName.empty()) return 0;
  TMySQLDescribeCacheItem* item = GetDescribeItem(TableName, DescribeFieldName(FieldName));
  if (item == nullptr) return 0;
  const String& type = item->FieldType;
  const size_t open = type.find('(');
  // A type written without a width is a single bit and takes one byte.
  if (open == String::npos) return 1;
  const size_t close = type.find(')', open + 1);
  if (close == String::npos) return 0;
  const String digits = type.substr(open + 1, close - open - 1);
  // At most nine digits are accepted, so the number fits an int. Anything else gives 0.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // Rounds bits up to bytes: bit(10) gives 17 / 8 = 2.
  return (std::atoi(digits.c_str()) + 7) / 8;
}

String TMysqlResult::ValueText(const uint8_t* V, bool IsUtf8) const {
  // NULL becomes an empty string; a caller that must tell it from an empty value has to look at
  // the pointer.
  if (V == nullptr) return String();
  const Cardinal n = ReadInt32(V);
  // The bytes are taken as they are when they are UTF-8 already, or when the client has been
  // released and there is no codec to ask.
  if (IsUtf8 || FHandle == nullptr) return String(reinterpret_cast<const char*>(V + 4), n);
  return FHandle->GetCodec().Decode(V + 4, n);
}

}  // namespace tarn
