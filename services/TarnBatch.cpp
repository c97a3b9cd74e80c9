// The batch executor: the script's scanner and the run of each statement.
#include "services/TarnBatch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "datasets/TarnDbTables.h"
#include "engine/TarnAccess_Connect.h"
#include "framework/classes/Streaming.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"
#include "services/TarnServices.h"

namespace tarn {

namespace {

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The characters that may follow the word DELIMITER.
inline bool EndsDelimiterWord(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '/' || c == '#';
}

bool StartsWithText(const String& S, const char* Word) {
  size_t i = 0;
  for (; Word[i] != 0; ++i)
    if (i >= S.size() || Lower(S[i]) != Lower(Word[i])) return false;
  return true;
}

// Room for Capacity bytes in Buffer; Size is the size the error names.
void ReserveOrRaise(String& Buffer, size_t Capacity, UInt64 Size) {
  try {
    Buffer.reserve(Capacity);
  } catch (const std::bad_alloc&) {
    throw ETarnBatchExecutorError(Format("Can't allocate %d bytes buffer (out of memory)", Size));
  } catch (const std::length_error&) {
    throw ETarnBatchExecutorError(Format("Can't allocate %d bytes buffer (out of memory)", Size));
  }
}

const bool Registered = [] {
  auto r = RegisterClass<TTarnBatchExecute>("TComponent");
  r.EnumProp<TTarnBatchAction>("Action", {"baFail", "baAbort", "baIgnore", "baContinue"},
                               [](const TTarnBatchExecute& b) { return b.Action(); },
                               [](TTarnBatchExecute& b, TTarnBatchAction v) { b.SetAction(v); })
      .Default(baFail);
  r.ComponentProp<TMySQLDatabase>("Database", [](const TTarnBatchExecute& b) { return b.Database(); },
                                  [](TTarnBatchExecute& b, TMySQLDatabase* v) { b.SetDatabase(v); });
  r.StringsProp("SQL", [](TTarnBatchExecute& b) -> TStrings* { return b.SQL(); });
  // Always written, so that a form read elsewhere never falls back to a default.
  r.StringProp("Delimiter", [](const TTarnBatchExecute& b) { return b.Delimiter(); },
               [](TTarnBatchExecute& b, const String& v) { b.SetDelimiter(v); })
      .NoDefault();
  return true;
}();

}  // namespace

// Where the scan stands: lines, and the characters counted so far. Positions
// are asked for in increasing order, so each byte is counted once.
struct TTarnBatchExecute::TScan {
  const char* Text = nullptr;
  size_t Size = 0;
  Cardinal Line = 1;
  UInt64 LineStartChar = 0;  // characters before the current line
  size_t CountedTo = 0;      // bytes counted
  UInt64 Chars = 0;          // characters in them
  size_t LinesTo = 0;        // bytes looked at for line breaks
  char PairWith = 0;         // the byte that would make the last break a pair
  size_t LineStart = 0;      // of the current line, when not LineStartKnown
  bool LineStartKnown = true;

  // Characters before byte At (a UTF-8 continuation byte is no character).
  UInt64 CharsBefore(size_t At) {
    // Eight bytes at a time: a continuation byte has its top bits 10.
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; CountedTo + 8 <= At; CountedTo += 8) {
      uint64_t w;
      std::memcpy(&w, Text + CountedTo, 8);
      // One bit per continuation byte, summed by the multiply into the top byte.
      const uint64_t cont = (w & ~(w << 1) & kHigh) >> 7;
      Chars += 8 - ((cont * 0x0101010101010101ull) >> 56);
    }
    for (; CountedTo < At; ++CountedTo)
      if ((static_cast<unsigned char>(Text[CountedTo]) & 0xC0) != 0x80) ++Chars;
    return Chars;
  }

  // Counts the line breaks before byte At: CR, LF, and CR LF or LF CR as one.
  void LinesBefore(size_t At) {
    while (LinesTo < At) {
      if (PairWith == 0) {
        LinesTo = NextBreak(LinesTo, At);
        if (LinesTo >= At) break;
      }
      const char c = Text[LinesTo++];
      if (c != '\r' && c != '\n') {
        PairWith = 0;
        continue;
      }
      if (c == PairWith) {
        PairWith = 0;
      } else {
        ++Line;
        PairWith = c == '\r' ? '\n' : '\r';
      }
      // Its characters are counted when a column is asked for.
      LineStart = LinesTo;
      LineStartKnown = false;
    }
  }
  void KnowLineStart() {
    if (LineStartKnown) return;
    LineStartChar = CharsBefore(LineStart);
    LineStartKnown = true;
  }
  // The first CR or LF in [From, To), or To; eight bytes at a time.
  size_t NextBreak(size_t From, size_t To) const {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // The top bit of each byte of x that is zero, and of no other.
    auto zeros = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
    for (; From + 8 <= To; From += 8) {
      uint64_t w;
      std::memcpy(&w, Text + From, 8);
      const uint64_t hit = zeros(w ^ (kOnes * '\n')) | zeros(w ^ (kOnes * '\r'));
      if (hit != 0) {
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(hit) : std::countl_zero(hit);
        return From + static_cast<size_t>(bit / 8);
      }
    }
    while (From < To && Text[From] != '\r' && Text[From] != '\n') ++From;
    return From;
  }
  // Where the text's last line break begins when the text (of End bytes)
  // ends with one, else End: the scan ends there.
  size_t FinalBreak(size_t End) const {
    size_t unit = End;
    char pair = PairWith;
    for (size_t k = LinesTo; k < End; ++k) {
      const char c = Text[k];
      if (c != '\r' && c != '\n') {
        unit = End;
        pair = 0;
      } else if (c == pair) {
        pair = 0;
      } else {
        unit = k;
        pair = c == '\r' ? '\n' : '\r';
      }
    }
    return unit;
  }
  Cardinal Column(size_t At) {
    LinesBefore(At);
    KnowLineStart();
    return static_cast<Cardinal>(CharsBefore(At) - LineStartChar + 1);
  }
  // Drops the first Bytes of the text, which have been counted.
  void Drop(size_t Bytes) {
    LinesBefore(Bytes);
    KnowLineStart();
    CharsBefore(Bytes);
    CountedTo -= Bytes;
    LinesTo -= Bytes;
  }
};

// The script's lines, which tell the executor before they change.
class TTarnBatchExecute::TScriptLines : public TStringList {
 public:
  explicit TScriptLines(TTarnBatchExecute& Owner) : FOwner(Owner) {}

 protected:
  void Changing() override {
    FOwner.ScriptChanging();
    TStringList::Changing();
  }

 private:
  TTarnBatchExecute& FOwner;
};

TTarnBatchExecute::TTarnBatchExecute(TComponent* AOwner)
    : TComponent(AOwner), FSQL(std::make_unique<TScriptLines>(*this)) {
  if (TMySQLDatabase* db = DesignTimeDatabase(this)) SetDatabase(db);
  (void)Registered;
}

TTarnBatchExecute::~TTarnBatchExecute() {
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
}

void TTarnBatchExecute::SetDatabase(TMySQLDatabase* Value) {
  if (Value == FDatabase) return;
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FDatabase = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TTarnBatchExecute::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == FDatabase) FDatabase = nullptr;
  TComponent::Notification(AComponent, Operation);
}

void TTarnBatchExecute::SetDelimiter(const String& Value) {
  // An empty delimiter would match everywhere.
  if (Value.empty()) throw ETarnBatchExecutorError(Format("(%s) property Delimiter can't be empty", Name()));
  FDelimiter = Value;
}

void TTarnBatchExecute::InternalAllocBuffer(UInt64 Size) {
  String().swap(FBuffer);
  ReserveOrRaise(FBuffer, static_cast<size_t>(Size), Size);
}

void TTarnBatchExecute::ExecSQL() {
  FAborted = false;
  if (FDatabase == nullptr)
    throw ETarnBatchExecutorError(Format("(%s) property Database is not set!", Name()));
  if (OnBeforeExecute) OnBeforeExecute(this);
  {
    // The buffer goes also when the scan fails.
    struct TFree {
      TTarnBatchExecute& E;
      ~TFree() {
        E.FReading = false;
        String().swap(E.FBuffer);
        String().swap(E.FStatementText);
      }
    } release{*this};
    // The script is the lines each followed by the line break. The scan
    // joins them into its buffer a window at a time, never all at once.
    FBreak = FSQL->LineBreak();
    FNextLine = 0;
    FReading = true;
    UInt64 size = 1;
    for (Integer i = 0; i < FSQL->Count() && size < FWindow; ++i) size += FSQL->GetRef(i).size() + FBreak.size();
    InternalAllocBuffer(std::min<UInt64>(size, 2 * FWindow));
    BatchExecSQL();
  }
  if (OnAfterExecute) OnAfterExecute(this);
}

void TTarnBatchExecute::ReserveBuffer(size_t Size) {
  if (Size <= FBuffer.capacity()) return;
  ReserveOrRaise(FBuffer, std::max(Size, FBuffer.capacity() * 2), Size);
}

void TTarnBatchExecute::ReadScript(size_t Upto) {
  if (!FReading) return;
  const Integer lines = FSQL->Count();
  while (FNextLine < lines && FBuffer.size() < Upto) {
    const String& line = FSQL->GetRef(FNextLine++);
    ReserveBuffer(FBuffer.size() + line.size() + FBreak.size());
    FBuffer += line;
    FBuffer += FBreak;
  }
  if (FNextLine >= lines) FReading = false;
}

void TTarnBatchExecute::ScriptChanging() {
  // The scan goes on over the script as it was when it started.
  ReadScript(std::numeric_limits<size_t>::max());
}

void TTarnBatchExecute::StartStatement(TScan& S, size_t At) {
  S.LinesBefore(At);
  FStatementBeginLine = S.Line;
  FStatementBeginCharacter = S.Column(At);
  FStatementAbsoluteBeginCharacter = S.CharsBefore(At) + 1;
}

void TTarnBatchExecute::ProcessStatement(TScan& S, size_t Start, size_t End) {
  ++FStatementNumber;
  S.LinesBefore(End);
  FStatementEndLine = S.Line;
  FStatementEndCharacter = S.Column(End);
  FStatementAbsoluteEndCharacter = S.CharsBefore(End) + 1;
  // One text for every statement, so that running one allocates nothing.
  FStatementText.assign(S.Text + Start, End - Start);
  ExecuteStatement(FStatementText);
  // The statement may have changed the session's sql_mode.
  FBackslashEscapes = SessionBackslashEscapes();
}

bool TTarnBatchExecute::SessionBackslashEscapes() const {
  TNativeConnect* h = FDatabase != nullptr ? FDatabase->Handle() : nullptr;
  if (h == nullptr || h->Handle() == nullptr) return true;
  // A server that does not report the mode is asked after the statement.
  h->Handle()->RefreshSessionState();
  return !h->NoBackslashEscapes();
}

void TTarnBatchExecute::GetDelimiter(const String& Value, const String& Line) {
  ++FStatementNumber;
  // The first word: what follows it on the line (a comment) is no part of it.
  size_t b = 0;
  while (b < Value.size() && SqlIsBlank(Value[b])) ++b;
  size_t e = b;
  while (e < Value.size() && !SqlIsBlank(Value[e])) ++e;
  const String d = Value.substr(b, e - b);
  if (!d.empty()) {
    FDelimiter = d;
    return;
  }
  try {
    throw ETarnBatchExecutorError(
        Format("(%s) DELIMITER must be followed by a delimiter: the delimiter stays \"%s\"", Name(), FDelimiter));
  } catch (EMySQLDatabaseError& E) {
    HandleError(E, Line);
  }
}

void TTarnBatchExecute::BatchExecSQL() {
  FStatementNumber = 0;
  FTotalRowsAffected = 0;
  FStatementBeginLine = FStatementEndLine = 1;
  FStatementBeginCharacter = FStatementEndCharacter = 1;
  FStatementAbsoluteBeginCharacter = FStatementAbsoluteEndCharacter = 1;

  FBackslashEscapes = SessionBackslashEscapes();
  TScan s;
  const char* b = nullptr;
  size_t n = 0;
  TSqlLexer lx{std::string_view()};
  String lexDelimiter;  // the lexer's delimiter and escaping
  bool lexEscapes = true;
  // The lexer over the buffer from At, with the session's escaping and the
  // delimiter as they are now.
  auto relex = [&](size_t At) {
    s.Text = b = FBuffer.data();
    s.Size = n = FBuffer.size();
    lexDelimiter = FDelimiter;
    lexEscapes = FBackslashEscapes;
    TSqlLexOptions o;
    o.BackslashEscapes = FBackslashEscapes;
    o.Delimiter = lexDelimiter;
    lx = TSqlLexer(std::string_view(b, n), o);
    lx.SetPos(At);
  };
  relex(0);
  bool started = false;
  size_t start = 0;  // of the started statement

  // The rules look at most this far past a token's end (the word DELIMITER
  // and what follows it, a comment's opener, the delimiter, a line break pair).
  const auto lookahead = [&] { return std::max<size_t>(FDelimiter.size(), 10) + 2; };
  // Drops the bytes no longer needed (before the statement or the token at
  // At), reads on a window's worth more and goes on at At.
  auto refill = [&](size_t At) {
    const size_t keep = std::min(started ? start : At, n);
    if (keep > 0) {
      s.Drop(keep);
      FBuffer.erase(0, keep);
      At -= keep;
      if (started) start -= keep;
    }
    // Past what it holds, so that a token longer than a window is read whole.
    ReadScript(n - keep + lookahead() + FWindow);
    relex(At);
  };
  // Whether the script may go on past what the buffer holds up to End.
  auto unsure = [&](size_t End) { return FReading && End + lookahead() > n; };

  // Statements start at what is not blank, a line break, or a '-' or '/' that
  // opens no comment; quotes and comments between statements start none. A
  // DELIMITER line is taken where a statement would start.
  while (!FAborted) {
    const TSqlToken t = lx.Next();
    const size_t end = t.Pos + t.Len;
    if (t.Kind == sqkEnd && !FReading) break;
    if (unsure(end)) {
      refill(t.Pos);
      continue;
    }
    switch (t.Kind) {
      case sqkText: {
        if (started) break;
        size_t q = t.Pos;
        while (q < end && (b[q] == ' ' || b[q] == '\t' || b[q] == '\r' || b[q] == '\n' || b[q] == '-' || b[q] == '/')) ++q;
        if (q == end) break;
        static const char kWord[] = "delimiter";
        size_t i = 0;
        while (i < 9 && q + i < n && Lower(b[q + i]) == kWord[i]) ++i;
        if (i == 9 && q + 9 < n && EndsDelimiterWord(b[q + 9])) {
          // The rest of the line, whatever it holds, is the DELIMITER line.
          const size_t lineEnd = SqlLineEnd(std::string_view(b, n), q + 9);
          if (unsure(lineEnd)) {
            refill(t.Pos);
            continue;
          }
          GetDelimiter(String(b + q + 9, lineEnd - q - 9), String(b + q, lineEnd - q));
          relex(lineEnd);
          continue;
        }
        started = true;
        start = q;
        StartStatement(s, start);
        break;
      }
      case sqkVersionedOpen: {
        // It begins its statement, and a delimiter inside it splits nothing.
        bool closed = false;
        const size_t close = SqlBlockCommentEnd(std::string_view(b, n), end, &closed);
        if (!closed && FReading) {
          refill(t.Pos);
          continue;
        }
        if (!started) {
          started = true;
          start = t.Pos;
          StartStatement(s, start);
        }
        lx.SetPos(close);
        break;
      }
      case sqkDelimiter:
        if (started) {
          started = false;
          ProcessStatement(s, start, t.Pos);
          // The buffer, the delimiter and the escaping may have changed.
          if (FBuffer.data() != b || FBuffer.size() != n || FDelimiter != lexDelimiter ||
              FBackslashEscapes != lexEscapes)
            relex(end);
        }
        break;
      default:  // strings and comments
        break;
    }
  }
  if (FAborted || !started) return;
  ProcessStatement(s, start, s.FinalBreak(n));
}

void TTarnBatchExecute::ExecuteStatement(const String& SQLText) {
  const Integer no = static_cast<Integer>(FStatementNumber);
  bool allow = true;
  if (OnBeforeStatement) OnBeforeStatement(this, SQLText, no, allow);
  if (!allow) return;
  const bool cursor = StartsWithText(SQLText, "SELECT") || StartsWithText(SQLText, "SHOW") ||
                      StartsWithText(SQLText, "DESCRIBE") || StartsWithText(SQLText, "EXPLAIN");
  const TMySQLStatementType type = cursor ? mstCursor : mstNonCursor;
  Int64 rows = 0;
  bool success = true;
  try {
    bool processed = false;
    if (OnProcessEx) OnProcessEx(this, SQLText, type, no, processed);
    if (!processed) {
      rows = FDatabase->Execute(SQLText, nullptr, false);
      // Rows read are no rows affected.
      if (!cursor && rows > 0) FTotalRowsAffected += static_cast<UInt64>(rows);
    }
    if (OnProcess && !OnProcessEx) OnProcess(this, SQLText, no);
  } catch (EMySQLDatabaseError& E) {
    rows = 0;
    success = false;
    HandleError(E, SQLText);
  }
  if (OnAfterStatement) OnAfterStatement(this, SQLText, no, rows, success);
}

void TTarnBatchExecute::HandleError(EMySQLDatabaseError& E, const String& SQLText) {
  if (!E.Message().empty()) E.SetMessage(E.Message() + ". ");
  const Integer no = static_cast<Integer>(FStatementNumber);
  TTarnBatchAction action = FAction;
  if (OnBatchErrorEx)
    OnBatchErrorEx(this, E, SQLText, no, action);
  else if (OnBatchError)
    OnBatchError(this, E, SQLText, no);
  switch (action) {
    case baFail:
      throw;
    case baAbort:
      Abort();
    case baIgnore:
      break;
    case baContinue:
      if (ApplicationHandleException) ApplicationHandleException(std::current_exception());
      break;
  }
}

}  // namespace tarn
