// The batch executor: the script's scanner and the run of each statement.
#include "services/TarnBatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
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
  Cardinal Column(size_t At) { return static_cast<Cardinal>(CharsBefore(At) - LineStartChar + 1); }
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
  FStatementBeginLine = S.Line;
  FStatementBeginCharacter = S.Column(At);
  FStatementAbsoluteBeginCharacter = S.CharsBefore(At) + 1;
}

void TTarnBatchExecute::ProcessStatement(TScan& S, size_t Start, size_t End) {
  ++FStatementNumber;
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
  // After the buffer has changed (an event may have changed the script,
  // which then is read to its end first).
  auto sync = [&] {
    s.Text = b = FBuffer.data();
    s.Size = n = FBuffer.size();
  };
  sync();
  enum { mNormal, mDelimiterLine, mQuotes } mode = mNormal;
  char quote = 0;
  bool lineComment = false, blockComment = false, started = false;
  size_t start = 0;       // of the started statement
  size_t wordStart = 0;   // of the DELIMITER line
  size_t valueStart = 0;  // after its word
  size_t p = 0;

  // The rules look at most this far past the byte at p (the word DELIMITER
  // and what follows it, the delimiter, a line break pair).
  auto lookahead = [&] { return std::max<size_t>(FDelimiter.size(), 10) + 2; };
  // Whether the buffer must take more of the script before the byte at p.
  auto needMore = [&] { return FReading && p + lookahead() > n; };
  // Drops the bytes no longer needed (before the statement, the DELIMITER
  // line or p) and reads on a window's worth past p.
  auto refill = [&] {
    size_t keep = started ? start : mode == mDelimiterLine ? wordStart : p;
    keep = std::min(keep, n);
    if (keep > 0) {
      s.CharsBefore(keep);
      s.CountedTo -= keep;
      FBuffer.erase(0, keep);
      p -= keep;
      if (started) start -= keep;
      if (mode == mDelimiterLine) {
        wordStart -= keep;
        valueStart -= keep;
      }
    }
    ReadScript(p + lookahead() + FWindow);
    sync();
  };

  // The delimiter (without regard to letter case) at byte At.
  auto delimiterAt = [&](size_t At) {
    const String& d = FDelimiter;
    if (d.empty() || n - At < d.size()) return false;
    for (size_t i = 0; i < d.size(); ++i)
      if (Lower(b[At + i]) != Lower(d[i])) return false;
    return true;
  };

  // The bytes that may end a run of plain text inside a started statement
  // (what rules 1 and 14 would only pass over).
  bool special[256] = {};
  auto markSpecial = [&]() {
    std::fill(std::begin(special), std::end(special), false);
    for (unsigned char x : {'\r', '\n', '\'', '"', '`', '#', '-', '/'}) special[x] = true;
    if (!FDelimiter.empty()) {
      special[static_cast<unsigned char>(FDelimiter[0])] = true;
      special[static_cast<unsigned char>(Lower(FDelimiter[0]))] = true;
      const char up = FDelimiter[0] >= 'a' && FDelimiter[0] <= 'z' ? static_cast<char>(FDelimiter[0] - 32) : FDelimiter[0];
      special[static_cast<unsigned char>(up)] = true;
    }
  };
  markSpecial();
  // The bytes that end a run inside each kind of quotes.
  bool quoteStop[3][256] = {};
  for (int k = 0; k < 3; ++k)
    for (unsigned char x : {static_cast<unsigned char>("'\"`"[k]), static_cast<unsigned char>('\\'),
                            static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')})
      quoteStop[k][x] = true;

  while (!FAborted) {
    if (needMore()) refill();
    if (p >= n) break;
    // Runs of bytes that no rule but "move on" applies to.
    if (mode == mQuotes) {
      const bool* stop = quoteStop[quote == '\'' ? 0 : quote == '"' ? 1 : 2];
      while (p < n && !stop[static_cast<unsigned char>(b[p])]) ++p;
    } else if (mode == mDelimiterLine || lineComment) {
      while (p < n && b[p] != '\r' && b[p] != '\n') ++p;
    } else if (blockComment) {
      while (p < n && b[p] != '*' && b[p] != '\r' && b[p] != '\n') ++p;
    } else if (started) {
      while (p < n && !special[static_cast<unsigned char>(b[p])]) ++p;
    }
    if (needMore()) continue;
    if (p >= n) break;
    const char c = b[p];
    // 1. blanks
    if (c == ' ' || c == '\t') {
      ++p;
      continue;
    }
    // 2, 3. a line break: CR, LF, CR LF or LF CR
    if (c == '\r' || c == '\n') {
      if (mode == mDelimiterLine) {
        mode = mNormal;
        GetDelimiter(String(b + valueStart, p - valueStart), String(b + wordStart, p - wordStart));
        sync();
        markSpecial();
        if (FAborted) break;
      }
      size_t q = p + 1;
      if (q < n && b[q] == (c == '\r' ? '\n' : '\r')) ++q;
      if (q >= n) break;
      p = q;
      ++s.Line;
      s.LineStartChar = s.CharsBefore(p);
      lineComment = false;
      continue;
    }
    // 4. the rest of a DELIMITER line
    if (mode == mDelimiterLine) {
      ++p;
      continue;
    }
    // 5. quotes; a backslash escapes inside single and double quotes when the
    // session has backslash escapes (a line break after it is still counted
    // as one)
    if (mode == mQuotes) {
      if (c == '\\' && SqlBackslashEscapes(quote, FBackslashEscapes)) {
        ++p;
        if (p < n && b[p] != '\r' && b[p] != '\n') ++p;
      } else {
        if (c == quote) mode = mNormal;
        ++p;
      }
      continue;
    }
    // 6. a line comment
    if (lineComment) {
      ++p;
      continue;
    }
    // A block comment hides everything up to its "*/", also '#' and "--".
    if (blockComment) {
      if (c == '*' && p + 1 < n && b[p + 1] == '/') {
        blockComment = false;
        p += 2;
      } else {
        ++p;
      }
      continue;
    }
    // 7, 8, 10. comments: '#', "--" with a blank or control character behind
    // it, "/*"; a versioned comment begins its statement. A lone '-' or '/'
    // starts nothing, nor does a '/' where the delimiter starts.
    if (c == '#' || c == '-' || (c == '/' && !delimiterAt(p))) {
      size_t opener = 0;
      const TSqlTokenKind k = SqlCommentAt(std::string_view(b, n), p, opener, !FReading);
      if (k == sqkEnd) {
        ++p;
        continue;
      }
      if (k == sqkLineComment) {
        lineComment = true;
      } else {
        blockComment = true;
        if (k == sqkVersionedOpen && !started) {
          started = true;
          start = p;
          StartStatement(s, start);
        }
      }
      p += opener;
      continue;
    }
    // 11. DELIMITER, only where no statement has started
    if (!started && (c == 'D' || c == 'd') && n - p > 9) {
      static const char kWord[] = "delimiter";
      size_t i = 1;
      while (i < 9 && Lower(b[p + i]) == kWord[i]) ++i;
      if (i == 9 && EndsDelimiterWord(b[p + 9])) {
        wordStart = p;
        p += 9;
        valueStart = p;
        mode = mDelimiterLine;
        continue;
      }
    }
    // 12. quotes start (no statement with them)
    if (c == '\'' || c == '"' || c == '`') {
      mode = mQuotes;
      quote = c;
      ++p;
      continue;
    }
    // 13. the delimiter
    if (delimiterAt(p)) {
      if (started) {
        started = false;
        ProcessStatement(s, start, p);
        sync();
        // An event may have set another delimiter.
        markSpecial();
      }
      p += FDelimiter.size();
      continue;
    }
    // 14. anything else
    if (!started) {
      started = true;
      start = p;
      StartStatement(s, start);
    }
    ++p;
  }
  if (FAborted) return;
  if (mode == mDelimiterLine)
    GetDelimiter(String(b + valueStart, p - valueStart), String(b + wordStart, p - wordStart));
  else if (started)
    ProcessStatement(s, start, p);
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
