/*
 * Offers free helpers for SQL text and for values off the wire: cutting lists, scripts and routine
 * definitions, quoting accounts, and copying bytes into blocks. Where comments and quoted names
 * matter, the text helpers walk the tokens of TSqlLexer; the simpler ones loop over characters
 * with a quote flag or a parenthesis depth, so two splitters may cut the same text differently. A
 * binary value passes from ConvertBinaryToTarn through its decoder in WireTypes to AllocPByte,
 * whose optional 4-byte length prefix is the layout TarnCompareByte reads. The one piece of
 * changeable shared state is the decimal separator, held in an atomic.
 */
#include "client/Tarn_Helpers.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/TarnTypes_Convert.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"

namespace tarn {

namespace {

// ASCII case-insensitive search from From; npos when absent.
size_t FindNoCase(std::string_view Text, std::string_view Sub, size_t From = 0) {
  // An empty Sub is found at From itself, as long as From is not beyond the text.
  if (Sub.empty()) return From <= Text.size() ? From : std::string_view::npos;
  // Adding the lengths instead of subtracting them keeps the unsigned arithmetic from wrapping
  // when Sub is longer than Text.
  for (size_t i = From; i + Sub.size() <= Text.size(); ++i) {
    size_t k = 0;
    while (k < Sub.size() && UpCase(Text[i + k]) == UpCase(Sub[k])) ++k;
    if (k == Sub.size()) return i;
  }
  return std::string_view::npos;
}

// Position of the ")" that closes the "(" at Open; parentheses inside quoted
// names, strings and comments do not count. Text.size() when it is not closed.
size_t MatchingParen(std::string_view Text, size_t Open) {
  int depth = 0;
  TSqlLexer lx(Text);
  // Lexing begins at the parenthesis itself, so the first one counted brings the depth to 1 and
  // the return to 0 marks its partner.
  lx.SetPos(Open);
  for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
    if (t.Kind != sqkText && t.Kind != sqkVersionedOpen && t.Kind != sqkVersionedClose) continue;
    for (size_t i = t.Pos; i < t.Pos + t.Len; ++i) {
      // For "(a, (b))" the depth runs 1, 2, 1, 0 and the result is 7, the index of the last
      // character.
      if (Text[i] == '(') ++depth;
      else if (Text[i] == ')' && --depth == 0) return i;
    }
  }
  return Text.size();
}

}  // namespace

// Cuts at commas outside parentheses, strings and comments: "a INT, b DECIMAL(10,2)" gives two
// items, since the second comma is met at depth 1.
std::vector<String> SplitSPParams(const String& Params) {
  std::vector<String> out;
  String piece;
  auto add = [&] {
    // Pieces that are blank after trimming are dropped, so "a,,b" gives two items and an empty
    // list gives none.
    String p = Trim(piece);
    if (!p.empty()) out.push_back(std::move(p));
    piece.clear();
  };
  int depth = 0;
  TSqlLexer lx(Params);
  for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
    const std::string_view text = std::string_view(Params).substr(t.Pos, t.Len);
    if (t.Kind == sqkLineComment || t.Kind == sqkBlockComment) {
      // A comment becomes one blank, so that the words on both sides of it do not run together.
      piece += ' ';
      continue;
    }
    if (t.Kind != sqkText) {
      // Quoted tokens are copied whole and not looked into; a comma or parenthesis inside them
      // neither cuts nor counts.
      piece += text;
      continue;
    }
    for (const char c : text) {
      // A stray ")" leaves the depth at 0. A negative depth would keep later commas from cutting.
      if (c == '(') ++depth;
      else if (c == ')' && depth > 0) --depth;
      if (c == ',' && depth == 0) {
        add();
        continue;
      }
      piece += c;
    }
  }
  // The last parameter has no comma behind it and is still waiting in piece.
  add();
  return out;
}

// Reads one name from Pos on, returns it without its quotes and leaves Pos behind it. An unquoted
// name runs to the next blank, so dots and parentheses stay part of it.
String ReadSQLName(std::string_view Text, size_t& Pos) {
  const size_t n = Text.size();
  while (Pos < n && SqlIsBlank(Text[Pos])) ++Pos;
  if (Pos >= n) return String();
  const char q = Text[Pos];
  if (q == '`' || q == '"') {
    // Inside back-quotes a backslash is a character; a doubled quote stands for one.
    const size_t end = SqlQuotedEnd(Text, Pos, false);
    // The closing quote is taken off only when there is one: "`ab`" spans 4 bytes and gives 2, the
    // unclosed "`ab" spans 3 and gives 2 as well. The length test keeps a lone quote at the end of
    // the text from counting as its own partner.
    const size_t inner = end - Pos >= 2 && Text[end - 1] == q ? end - Pos - 2 : end - Pos - 1;
    String name = StringReplace(Text.substr(Pos + 1, inner), String(2, q), String(1, q), {rfReplaceAll});
    Pos = end;
    return name;
  }
  const size_t b = Pos;
  while (Pos < n && !SqlIsBlank(Text[Pos])) ++Pos;
  return String(Text.substr(b, Pos - b));
}

namespace {

// The statements of a script as a running quote parity cuts it: ' and "
// counted alike, back-quotes and comments not known, a quote behind a
// backslash not counted; a ";" cuts where the count is even. Each statement
// keeps its ";"; the rest behind the last one is trimmed.
const TSqlLexOptions kParityRules = [] {
  TSqlLexOptions o;
  o.DashComments = o.SharpComments = o.BlockComments = o.BackQuotes = false;
  o.QuotesAlike = true;
  o.Delimiter = ";";
  return o;
}();

std::vector<String> SplitStatements(const String& SQL) {
  std::vector<String> out;
  size_t start = 0;
  TSqlLexer lx(SQL, kParityRules);
  for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
    if (t.Kind != sqkDelimiter) continue;
    // This piece is not trimmed, unlike the rest behind the last ";", so a blank or line break
    // after the previous ";" stays at its front.
    out.push_back(SQL.substr(start, t.Pos + t.Len - start));
    start = t.Pos + t.Len;
  }
  String rest = Trim(std::string_view(SQL).substr(start));
  if (!rest.empty()) out.push_back(std::move(rest));
  return out;
}

// Removes one leading and one trailing Q when present.
void StripQuote(String& S, char Q) {
  // The emptiness is tested again for the second step, because a text of a single Q is already
  // empty after the first.
  if (!S.empty() && S.front() == Q) S.erase(0, 1);
  if (!S.empty() && S.back() == Q) S.pop_back();
}

// S with every What doubled.
String Doubled(const String& S, const String& What) {
  return StringReplace(S, What, What + What, TReplaceFlags{rfReplaceAll});
}

std::atomic<char> gDecimalSeparator{'.'};

// Memory from here must go back through std::free, which is what TarnDisposeBytes calls.
uint8_t* GeneralAlloc(size_t Size) { return static_cast<uint8_t*>(std::malloc(Size)); }

}  // namespace

// ---- lists and texts --------------------------------------------------------------

void SplitStr(const String& Text, TStrings* List, const String& Delimiter, bool Parentheses,
              char QuoteChar) {
  if (List == nullptr) return;
  List->Clear();
  const String s = Trim(Text);
  // A delimiter that is not exactly one character cuts nothing; the whole trimmed text then
  // becomes the single item.
  const bool canCut = Delimiter.size() == 1;
  const char delim = canCut ? Delimiter[0] : '\0';
  bool quoted = false;
  int depth = 0;
  size_t start = 0;
  auto addPiece = [&](size_t end) {
    // Quotes stay in the piece, outer blanks go, and empty pieces are not added.
    String piece = Trim(std::string_view(s).substr(start, end - start));
    if (!piece.empty()) List->Add(piece);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == QuoteChar) {
      // A doubled quote flips the flag twice and so leaves the state as it was.
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (Parentheses) {
      if (c == '(') ++depth;
      else if (c == ')' && depth > 0) --depth;
    }
    // With Parentheses set, "a, (b, c)" gives "a" and "(b, c)"; without it, the pieces are "a",
    // "(b" and "c)".
    if (canCut && c == delim && (!Parentheses || depth == 0)) {
      addPiece(i);
      start = i + 1;
    }
  }
  addPiece(s.size());
}

String StrFromTStrings(const TStrings* List, const String& Separator) {
  String out;
  if (List == nullptr) return out;
  for (Integer i = 0; i < List->Count(); ++i) {
    if (i > 0) out += Separator;
    out += List->Get(i);
  }
  return out;
}

String ExtractSPParamsStr(const String& RoutineName, const String& Definition) {
  const size_t name = FindNoCase(Definition, RoutineName);
  if (name == String::npos) return String();
  // The search starts behind the name, so a parenthesis within the name itself is not taken for
  // the list.
  const size_t open = Definition.find('(', name + RoutineName.size());
  if (open == String::npos) return String();
  const size_t close = MatchingParen(Definition, open);
  // For "p(a INT)" open is 1 and close is 7, which leaves the 5 characters "a INT". An unclosed
  // list gives everything behind its "(".
  return Definition.substr(open + 1, close - open - 1);
}

String ExtractReturnsClause(const String& RoutineName, const String& Definition) {
  const size_t name = FindNoCase(Definition, RoutineName);
  if (name == String::npos) return String();
  size_t from = name + RoutineName.size();
  const size_t open = Definition.find('(', from);
  // Moving past the parameter list keeps a parameter that contains "returns" from matching. For an
  // unclosed list the position would be one past the size, hence the limit.
  if (open != String::npos) from = std::min(MatchingParen(Definition, open) + 1, Definition.size());
  const size_t ret = FindNoCase(Definition, "RETURNS", from);
  if (ret == String::npos) return String();
  String rest = Definition.substr(ret + 7);
  // With tabs and line breaks turned into blanks, the steps below need to test for one character
  // only.
  for (char& c : rest)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  const size_t first = rest.find_first_not_of(' ');
  if (first == String::npos) return String();
  // The type runs to the first blank outside its parentheses, so that
  // "DECIMAL(10, 2)" stays whole.
  int depth = 0;
  size_t i = first;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (c == ' ' && depth == 0) break;
  }
  return rest.substr(first, i - first);
}

String CheckUsernameQuotes(const String& Account, const String& Quote, bool NoBackslashEscapes) {
  const size_t at = Account.find('@');
  // Without an "@" the position is npos, so the whole text is the user and the host becomes "%".
  String user = Account.substr(0, at);
  String host = at == String::npos ? String("%") : Account.substr(at + 1);
  for (String* part : {&user, &host}) {
    StripQuote(*part, '\'');
    StripQuote(*part, '`');
    StripQuote(*part, '"');
    // Inside a quoted string a backslash escapes the quote that follows it.
    if ((Quote == "'" || Quote == "\"") && !NoBackslashEscapes) *part = Doubled(*part, "\\");
    *part = Doubled(*part, Quote);
  }
  return Quote + user + Quote + "@" + Quote + host + Quote;
}

// Finds Word anywhere in Text, also inside a longer word. Word must be in lower case: bytes of
// Text are folded by setting bit 0x20, those of Word are compared as they are.
bool ContainsWordNoCase(std::string_view Text, std::string_view Word) {
  const size_t m = Word.size();
  if (m == 0) return true;
  if (Text.size() < m) return false;
  // Only the two bytes that the first letter matches are looked for, with
  // memchr; the rest is compared where one stands.
  const char lower = Word[0];
  const char upper = static_cast<char>(lower & ~0x20);
  const char* const begin = Text.data();
  // Counts the positions where a full match still fits, so reading at[k] stays within the text.
  // For "a SeT" and "set" it is 3, and the match at 2 is the last one possible.
  const size_t starts = Text.size() - m + 1;
  auto find = [&](char C, size_t From) -> const char* {
    if (From >= starts) return nullptr;
    return static_cast<const char*>(std::memchr(begin + From, C, starts - From));
  };
  const bool two = (lower | 0x20) == lower && upper != lower;
  const char* lo = find(lower, 0);
  const char* up = two ? find(upper, 0) : nullptr;
  while (lo != nullptr || up != nullptr) {
    // Takes the earlier of the two candidates; afterwards only that one is searched for anew, so
    // the other's memchr result is not thrown away.
    const char* at = up == nullptr || (lo != nullptr && lo < up) ? lo : up;
    size_t k = 1;
    while (k < m && (at[k] | 0x20) == Word[k]) ++k;
    if (k == m) return true;
    const size_t next = static_cast<size_t>(at - begin) + 1;
    if (at == lo)
      lo = find(lower, next);
    else
      up = find(upper, next);
  }
  return false;
}

bool IsQueryCanChangeConnectionCharacterset(const String& SQL) {
  static const char* const kNames[] = {"NAMES", "CHARACTER_SET_CLIENT", "CHARACTER_SET_RESULTS",
                                       "CHARACTER_SET_CONNECTION"};
  // Without a "SET" in any letter case no statement has one (most texts).
  if (!ContainsWordNoCase(SQL, "set")) return false;
  auto is = [&](const TSqlItem& t, std::string_view Word) {
    return t.Kind == TSqlItem::Word && SameText(std::string_view(SQL).substr(t.Pos, t.End - t.Pos), Word);
  };
  // The words the server reads, outside strings and comments; the session's
  // escaping is not known here, so a word either reading finds counts.
  for (const bool backslash : {true, false}) {
    TSqlLexOptions o;
    o.BackslashEscapes = backslash;
    bool set = false;  // the statement's SET was read
    for (const TSqlItem& t : SqlItems(SQL, o)) {
      if (t.Kind == TSqlItem::Symbol && SQL[t.Pos] == ';') {
        // A SET counts up to the next ";" only, so a name in the following statement is not tied
        // to it.
        set = false;
      } else if (!set) {
        set = is(t, "SET");
      } else if (std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return is(t, n); })) {
        return true;
      }
    }
  }
  return false;
}

bool ParseMultiStatementSQL(const String& SQL, TStrings* List) {
  // On an empty SQL the list keeps its old content; a text of blanks gets further, clears the list
  // and also gives false.
  if (List == nullptr || SQL.empty()) return false;
  List->Clear();
  for (const String& statement : SplitStatements(SQL)) List->Add(statement);
  return List->Count() > 0;
}

Integer GetStatementCount(const String& SQL) {
  const String s = Trim(SQL);
  if (s.empty()) return 0;
  // Trimming first does not change the count: "a; b" gives 2 and "a;" gives 1.
  return static_cast<Integer>(SplitStatements(s).size());
}

Integer GetCharOccurrencesCount(std::string_view S, char C) {
  return static_cast<Integer>(std::count(S.begin(), S.end(), C));
}

// ---- value buffers ------------------------------------------------------------------

uint8_t* TValueBlockAllocator::AllocateRow(size_t Size) {
  // The spare byte leaves room to round an odd address up to the next even one. The row may
  // therefore start one byte into the block, and its pointer is not always the block's own.
  uint8_t* p = AllocateBlock(Size + 1);
  return p != nullptr ? p + (reinterpret_cast<uintptr_t>(p) & 1) : nullptr;
}

NativeInt AllocPByte(const void* Source, uint8_t*& Dest, NativeInt Len, bool Prefix,
                     TValueBlockAllocator* Allocator) {
  Dest = nullptr;
  // Without a source nothing is allocated and Len comes back as it was, so a caller must look at
  // Dest, not at the result, to know whether there is a block.
  if (Source == nullptr) return Len;
  if (Len < 0) Len = 0;
  // Five bytes with a prefix take 9, and that total is returned; the prefix itself holds 5.
  const size_t size = static_cast<size_t>(Len) + (Prefix ? 4 : 0);
  // An empty value without prefix still gets a block, so that it is not NULL.
  const size_t alloc = size == 0 ? 1 : size;
  uint8_t* block = Allocator != nullptr ? Allocator->AllocateBlock(alloc) : GeneralAlloc(alloc);
  if (block == nullptr) return 0;
  // Every byte is written below but the one of an empty value without prefix.
  if (size == 0) block[0] = 0;
  uint8_t* data = block;
  if (Prefix) {
    int4store(block, static_cast<Cardinal>(Len));
    data += 4;
  }
  if (Len > 0) std::memcpy(data, Source, static_cast<size_t>(Len));
  Dest = block;
  return static_cast<NativeInt>(size);
}

void WriteDataOffset(uint8_t*& P, Cardinal V) {
  int4store(P, V);
  P += 4;
}

void TarnDisposeBytes(uint8_t*& P) {
  // Fits blocks from malloc, such as those AllocPByte makes without an allocator. Clearing P makes
  // a second call with the same variable harmless.
  std::free(P);
  P = nullptr;
}

void TarnDisposeBytes(TBytes& Bytes) {
  // clear alone would keep the capacity; shrink_to_fit asks for the memory to be given back.
  Bytes.clear();
  Bytes.shrink_to_fit();
}

void UniZeroMemory(void* P, size_t Count) {
  if (P != nullptr && Count > 0) std::memset(P, 0, Count);
}

Integer TarnCompareByte(const uint8_t* A, const uint8_t* B) {
  // Both values carry a 4-byte length in front of their data. A null pointer counts as length 0,
  // and its data is then not touched.
  const Cardinal la = A == nullptr ? 0 : ReadInt32(A);
  const Cardinal lb = B == nullptr ? 0 : ReadInt32(B);
  const Cardinal n = std::min(la, lb);
  for (Cardinal i = 0; i < n; ++i)
    if (A[4 + i] != B[4 + i]) return static_cast<Integer>(A[4 + i]) - static_cast<Integer>(B[4 + i]);
  // Equal up to the shorter length, the longer value is the greater: lengths 3 and 5 give -2. The
  // difference of two unsigned 32-bit lengths may not fit an Integer, so it is taken in 64 bits
  // and clamped.
  const Int64 d = static_cast<Int64>(la) - static_cast<Int64>(lb);
  return static_cast<Integer>(std::clamp<Int64>(d, INT32_MIN, INT32_MAX));
}

char GetUniDecimalSeparator() { return gDecimalSeparator.load(); }
void SetUniDecimalSeparator(char C) { gDecimalSeparator.store(C); }

// ---- protocol helpers ----------------------------------------------------------------

Int64 NetFieldLength(const uint8_t*& P) {
  // The 8-byte form keeps only its low half, read as a signed 32-bit value.
  if (*P >= 254) {
    ++P;
    return static_cast<Integer>(ReadInt4WithMove(P));
  }
  return net_field_length_ll(P);
}

// Reads a length-encoded integer and moves P behind it: a first byte below 251 is the value
// itself, 251 stands for NULL and gives -1, and the bytes 252, 16, 1 give 272. There is no end
// check here; TryNetFieldLength makes one first.
Int64 net_field_length_ll(const uint8_t*& P) {
  const Byte first = *P++;
  if (first < 251) return first;
  switch (first) {
    case 251: return -1;
    case 252: return ReadUInt2WithMove(P);
    case 253: return ReadInt3WithMove(P);
    default: return ReadInt64WithMove(P);
  }
}

bool TryNetFieldLength(const uint8_t*& P, const uint8_t* End, Int64& Value) {
  if (P == nullptr || P >= End) return false;
  const Byte first = *P;
  // The total size including the first byte; these cases must stay in step with
  // net_field_length_ll.
  const ptrdiff_t need = first < 251 ? 1 : first == 251 ? 1 : first == 252 ? 3 : first == 253 ?
      4 : 9;
  // On a short buffer P and Value are left unchanged, so the call can be repeated once more bytes
  // are there.
  if (End - P < need) return false;
  Value = net_field_length_ll(P);
  return true;
}

void CheckParam(bool Condition, Word Status) {
  // Throws when Condition is true, the reverse of an assertion: callers pass the error case.
  if (Condition) throw EMySQLException::Status(Status);
}

Integer InternalTypeToMySQL(Integer EngineType) {
  return EngineWireTypeOf(EngineType).ParamType;
}

// Returns the stored size, or -1 on failure. A result of 0 with a null Buffer means there was no
// value. P moves only on success.
NativeInt ConvertBinaryToTarn(const uint8_t*& P, const uint8_t* End, Integer FieldType,
                              Cardinal FieldFlags, Integer Decimals, uint8_t*& Buffer,
                              bool WideText, bool Prefix, const TTextCodec* Codec,
                              TValueBlockAllocator* Allocator) {
  Buffer = nullptr;
  if (P == nullptr || End == nullptr || P > End) return -1;
  const uint8_t* p = P;
  char fixed[kFixedTextMax];
  TBinaryValue v;
  v.IsUnsigned = (FieldFlags & UNSIGNED_FLAG) != 0;
  v.Decimals = Decimals;
  v.WideText = WideText;
  v.Codec = Codec;
  v.Fixed = fixed;
  // The mask keeps the index inside the table even for a type out of range, which the next line
  // then treats as having no value.
  const TWireType& codec = WireTypes[static_cast<size_t>(FieldType) & 0xFF];
  if (FieldType < 0 || FieldType > 0xFF) v.HasValue = false;
  else if (!codec.BinaryToText(p, End, v)) return -1;

  NativeInt size = 0;
  if (v.HasValue) {
    static const uint8_t kEmpty = 0;
    // An empty value may come without a pointer, and AllocPByte would take null as nothing to
    // store; kEmpty makes it allocate a block. The copy also matters because v.Bytes may point
    // into fixed, which ends with this call.
    size = AllocPByte(v.ByteCount > 0 ? v.Bytes : &kEmpty, Buffer, static_cast<NativeInt>(v.ByteCount),
                      Prefix, Allocator);
    // AllocPByte reports a failed allocation as 0, which would read as a missing value, so it
    // becomes -1 here.
    if (Buffer == nullptr) return -1;
  }
  P = p;
  return size;
}

}  // namespace tarn
