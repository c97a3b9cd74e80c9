/*
 * Implements lists of text lines that may carry an object per line: an abstract layer that builds
 * its operations on a few virtual primitives, and a vector-backed list that overrides most of them
 * for speed, ordering and events. Text from strings or streams passes through one line splitter,
 * which hands over lines piece by piece. A sorted list then places them through Add, while an
 * unsorted one takes them straight into its vector. Compound edits run between BeginUpdate and
 * EndUpdate, which must pair up even on exceptions, because the shared update count decides
 * whether change events fire. Sorting and lookup both rest on the virtual CompareStrings, so they
 * must agree on it.
 */
#include "framework/rtl/StringList.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <numeric>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Streams.h"

namespace tarn {

namespace {
// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
// negative there and count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Body between the list's BeginUpdate and EndUpdate, also when it fails.
template <class F>
void InUpdate(TStrings& List, F&& Body) {
  // Stands outside the try: if it throws, the count has not been raised yet, so no EndUpdate may
  // follow.
  List.BeginUpdate();
  try {
    Body();
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

// Splits text into lines at LF, CR LF and CR, one block after another: a line
// or a CR LF pair may run across blocks. A last line without a break is a
// line; a break at the very end makes no empty line after it.
class TLineSplitter {
 public:
  // Line(Start, Size) for each line that ends in Block or with it.
  template <class F>
  void Feed(const char* Block, size_t N, F&& Line) {
    size_t i = 0;
    // The CR already ended its line in the previous block, so an LF here is skipped rather than
    // taken as an empty line. Blocks "ab\r" and "\ncd" give "ab" and, from Finish, "cd".
    if (FAfterCR) {
      FAfterCR = false;
      if (N > 0 && Block[0] == '\n') i = 1;
    }
    // The breaks are found with memchr, each byte kind on its own, so that a
    // text without CR is searched for one once.
    auto next = [&](char C, size_t From) {
      const void* at = From < N ? std::memchr(Block + From, C, N - From) : nullptr;
      return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - Block) : N;
    };
    // Both hold the next break of their kind at or after i, or N when none is left. N is never
    // below i inside the loop, so a kind that has run out is not searched again.
    size_t nextLF = next('\n', i), nextCR = next('\r', i);
    while (i < N) {
      if (nextLF < i) nextLF = next('\n', i);
      if (nextCR < i) nextCR = next('\r', i);
      const size_t end = std::min(nextLF, nextCR);
      if (end == N) {
        // No break remains: the tail waits in FCarry until a later block or Finish completes the
        // line.
        FCarry.append(Block + i, N - i);
        return;
      }
      // A line lying wholly in this block is passed as a pointer into it, without a copy. In both
      // branches the pointer holds only during the call, since the block is reused and FCarry is
      // cleared, so Line must copy what it keeps.
      if (FCarry.empty()) {
        Line(Block + i, end - i);
      } else {
        FCarry.append(Block + i, end - i);
        Line(static_cast<const char*>(FCarry.data()), FCarry.size());
        FCarry.clear();
      }
      i = end + 1;
      if (Block[end] == '\r') {
        // With the CR as the block's last byte, whether an LF follows is known only at the next
        // Feed.
        if (i == N)
          FAfterCR = true;
        else if (Block[i] == '\n')
          ++i;
      }
    }
  }

  // The last line, when the text did not end with a break.
  template <class F>
  void Finish(F&& Line) {
    // An empty carry means the text was empty or ended with a break, so "a\n" yields one line and
    // "a\n\n" yields "a" and an empty one.
    if (!FCarry.empty()) Line(static_cast<const char*>(FCarry.data()), FCarry.size());
    FCarry.clear();
    FAfterCR = false;
  }

 private:
  String FCarry;  // the start of a line that the next block goes on with
  bool FAfterCR = false;  // the last block ended with CR: an LF now belongs to it
};

// Reads Stream from its position to its end a block at a time (no copy of the
// whole text is made), drops a UTF-8 byte-order mark at the start and hands
// each line to Line. Reserve is told once how many lines to expect, guessed
// from the first block.
template <class R, class F>
void ReadLines(TStream* Stream, R&& Reserve, F&& Line) {
  constexpr Int64 kBlock = 256 * 1024;
  // A position past the end gives a negative difference, which is clamped to 0 and read as
  // nothing.
  const Int64 total = std::max<Int64>(Stream->Size() - Stream->Position(), 0);
  if (total == 0) return;
  const size_t blockSize = static_cast<size_t>(std::min(total, kBlock));
  std::unique_ptr<char[]> block(new char[blockSize]);
  TLineSplitter split;
  for (Int64 left = total; left > 0;) {
    const size_t n = static_cast<size_t>(std::min(left, kBlock));
    // Raises when the stream delivers fewer bytes than its size promised; the load methods have
    // not touched their list by then.
    Stream->ReadBuffer(block.get(), static_cast<Int64>(n));
    const char* p = block.get();
    size_t k = n;
    // True only for the first block, the one place where a byte-order mark is dropped and the line
    // count is guessed.
    if (left == total) {
      if (k >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        k -= 3;
      }
      // Both break bytes are counted (a CR LF pair twice): room that is never
      // used costs no memory, while growing moves every line made so far.
      // The guess is only a hint.
      const double breaks = static_cast<double>(std::count(p, p + k, '\n') + std::count(p, p + k, '\r')) + 1;
      // Scales the first block's breaks to the whole text, capped at one line per four bytes. With
      // 9,999 breaks in the first 262,144 of 1,048,576 bytes, the guess is 10,000 * 4 = 40,000,
      // below the cap of 262,145. The cap keeps a first block full of breaks from reserving far
      // too much.
      const double guess = std::min(breaks * static_cast<double>(total) / static_cast<double>(n),
                                    static_cast<double>(total) / 4 + 1);
      try {
        Reserve(static_cast<size_t>(guess));
      } catch (const std::bad_alloc&) {
      } catch (const std::length_error&) {
      }
    }
    left -= static_cast<Int64>(n);
    split.Feed(p, k, Line);
  }
  split.Finish(Line);
}
}  // namespace

// ---- TStrings ---------------------------------------------------------------

void TStrings::Error(const char* Msg, Integer Data) const { throw EListError(Format(Msg, Data)); }

// Default for lists that store no objects: reads give null and PutObject drops what it is given. A
// list that keeps objects overrides both.
TObject* TStrings::GetObject(Integer) const { return nullptr; }

void TStrings::PutObject(Integer, TObject*) {}

// Replaces a line by deleting and reinserting it. The object is fetched first because Delete takes
// it away with the line, and the update pair makes the two steps count as one change.
void TStrings::Put(Integer Index, const String& S) {
  TObject* obj = GetObject(Index);
  BeginUpdate();
  try {
    Delete(Index);
    InsertObject(Index, S, obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::InsertObject(Integer Index, const String& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

// Returns the index used for the insertion, which AddObject relies on to attach the object to the
// right line. An override that places lines elsewhere must return the real index.
Integer TStrings::Add(const String& S) {
  Integer i = GetCount();
  Insert(i, S);
  return i;
}

Integer TStrings::AddObject(const String& S, TObject* AObject) {
  Integer i = Add(S);
  PutObject(i, AObject);
  return i;
}

void TStrings::AddStrings(const TStrings* Strings) {
  BeginUpdate();
  try {
    for (Integer i = 0; i < Strings->GetCount(); ++i) AddObject(Strings->Get(i), Strings->GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Copies lines, objects and the five text settings. Sorting, duplicate handling and case
// sensitivity are not carried over, so a sorted target files the lines by its own rules.
void TStrings::Assign(const TPersistent* Source) {
  if (auto* src = dynamic_cast<const TStrings*>(Source)) {
    // Clear would empty the source as well.
    if (src == this) return;
    BeginUpdate();
    try {
      Clear();
      FDelimiter = src->FDelimiter;
      FQuoteChar = src->FQuoteChar;
      FNameValueSeparator = src->FNameValueSeparator;
      FStrictDelimiter = src->FStrictDelimiter;
      FLineBreak = src->FLineBreak;
      AddStrings(src);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  // Reached for a null source or one that is not a TStrings.
  TPersistent::Assign(Source);
}

// Compares the exact strings, not through CompareStrings, so letter case counts even in a list
// that ignores it. Objects are not compared.
bool TStrings::Equals(const TStrings* Strings) const {
  if (Strings == nullptr || Strings->GetCount() != GetCount()) return false;
  for (Integer i = 0; i < GetCount(); ++i)
    if (Get(i) != Strings->Get(i)) return false;
  return true;
}

void TStrings::Exchange(Integer Index1, Integer Index2) {
  BeginUpdate();
  try {
    String s = Get(Index1);
    TObject* o = GetObject(Index1);
    // Overwrites the first line, which is why its text and object were saved above. Objects are
    // set after each Put because a Put may keep the old object in place.
    Put(Index1, Get(Index2));
    PutObject(Index1, GetObject(Index2));
    Put(Index2, s);
    PutObject(Index2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(Integer CurIndex, Integer NewIndex) {
  if (CurIndex == NewIndex) return;
  BeginUpdate();
  try {
    String s = Get(CurIndex);
    TObject* o = GetObject(CurIndex);
    // Checked before Delete, so that a bad target index cannot lose the line.
    if (NewIndex < 0 || NewIndex >= GetCount()) Error(SListIndexError, NewIndex);
    Delete(CurIndex);
    // NewIndex is the line's final index, counted after the removal: moving 0 to 2 in a, b, c
    // leaves b, c, and inserting at 2 gives b, c, a.
    InsertObject(NewIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::CompareStrings(const String& S1, const String& S2) const {
  return AnsiCompareText(S1, S2);
}

Integer TStrings::IndexOf(const String& S) const {
  for (Integer i = 0; i < GetCount(); ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

// Only the text before the first separator is the name, so "a=b=c" has the name "a". Lines without
// a separator never match, not even an empty Name.
Integer TStrings::IndexOfName(const String& Name) const {
  for (Integer i = 0; i < GetCount(); ++i) {
    String s = Get(i);
    size_t p = s.find(FNameValueSeparator);
    if (p != String::npos && CompareStrings(s.substr(0, p), Name) == 0) return i;
  }
  return -1;
}

Integer TStrings::IndexOfObject(const TObject* AObject) const {
  for (Integer i = 0; i < GetCount(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

// The state change is announced before the count rises, because TStringList::Changing fires only
// at count 0. EndUpdate lowers the count first for the same reason. Nested pairs only count, so
// the outermost one produces the events.
void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, keeping the count from going negative.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

String TStrings::ExtractName(const String& S) const {
  size_t p = S.find(FNameValueSeparator);
  return p == String::npos ? String() : S.substr(0, p);
}

String TStrings::Names(Integer Index) const { return ExtractName(Get(Index)); }

String TStrings::ValueFromIndex(Integer Index) const {
  // Lets Values pass on the -1 of IndexOfName: an unknown name reads as an empty value.
  if (Index < 0) return String();
  String s = Get(Index);
  size_t p = s.find(FNameValueSeparator);
  return p == String::npos ? String() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(Integer Index, const String& Value) {
  if (!Value.empty()) {
    // A negative index appends a line first. That line has no name, so the result is the separator
    // followed by Value, such as "=x".
    if (Index < 0) Index = Add(String());
    Put(Index, Names(Index) + FNameValueSeparator + Value);
  } else if (Index >= 0) {
    Delete(Index);
  }
}

String TStrings::Values(const String& Name) const { return ValueFromIndex(IndexOfName(Name)); }

// An existing line is replaced whole, so its name takes the spelling given in Name.
void TStrings::SetValues(const String& Name, const String& Value) {
  Integer i = IndexOfName(Name);
  if (!Value.empty()) {
    String line = Name + FNameValueSeparator + Value;
    if (i < 0)
      Add(line);
    else
      Put(i, line);
  } else if (i >= 0) {
    Delete(i);
  }
}

String TStrings::Text() const {
  String r;
  for (Integer i = 0; i < GetCount(); ++i) {
    r += Get(i);
    r += FLineBreak;
  }
  return r;
}

void TStrings::SetText(const String& Value) {
  InUpdate(*this, [&] {
    Clear();
    auto add = [&](const char* P, size_t N) { Add(String(P, N)); };
    TLineSplitter split;
    split.Feed(Value.data(), Value.size(), add);
    split.Finish(add);
  });
}

String TStrings::DelimitedText() const {
  const Integer n = GetCount();
  // Joining would give an empty string here, which SetDelimitedText reads as no items at all; two
  // quotes read back as one empty line.
  if (n == 1 && Get(0).empty()) return String(2, FQuoteChar);
  String r;
  for (Integer i = 0; i < n; ++i) {
    String s = Get(i);
    bool quote = false;
    // With the default settings the items "a b" and "c" become "a b",c with the first one quoted;
    // under StrictDelimiter the blank needs no quotes and the result is a b,c.
    for (char c : s)
      if (c == FQuoteChar || c == FDelimiter || (!FStrictDelimiter && IsBlank(c))) {
        quote = true;
        break;
      }
    if (i > 0) r += FDelimiter;
    r += quote ? AnsiQuotedStr(s, FQuoteChar) : s;
  }
  return r;
}

void TStrings::SetDelimitedText(const String& Value) {
  BeginUpdate();
  try {
    Clear();
    std::string_view p = Value;
    auto skipBlanks = [&] {
      if (!FStrictDelimiter)
        while (!p.empty() && IsBlank(p.front())) p.remove_prefix(1);
    };
    skipBlanks();
    // Each round takes one item and at most one delimiter after it. "a,,b" gives "a", an empty
    // item and "b": after the first comma the text starts with a delimiter, so the next item has
    // length 0.
    while (!p.empty()) {
      String s;
      if (p.front() == FQuoteChar) {
        // Must move p past the quoted text, since the loop advances by nothing else in this
        // branch.
        s = AnsiExtractQuotedStr(p, FQuoteChar);
      } else {
        size_t k = 0;
        while (k < p.size() && p[k] != FDelimiter && (FStrictDelimiter || !IsBlank(p[k]))) ++k;
        s = String(p.substr(0, k));
        p.remove_prefix(k);
      }
      Add(s);
      skipBlanks();
      // Without a delimiter here the loop simply starts the next item, which is how blanks alone
      // separate items when StrictDelimiter is off.
      if (!p.empty() && p.front() == FDelimiter) {
        p.remove_prefix(1);
        if (p.empty()) Add(String());  // a trailing delimiter ends with an empty item
        skipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

namespace {
// Swaps the list's delimiting settings for the comma form and back.
struct CommaSettings {
  char& delim;
  char& quote;
  bool& strict;
  char oldDelim, oldQuote;
  bool oldStrict;
  CommaSettings(char& d, char& q, bool& s)
      : delim(d), quote(q), strict(s), oldDelim(d), oldQuote(q), oldStrict(s) {
    d = ',';
    q = '"';
    s = false;
  }
  // Restores the list's own settings on every way out, including an exception from the delimited
  // read or write.
  ~CommaSettings() {
    delim = oldDelim;
    quote = oldQuote;
    strict = oldStrict;
  }
};
}  // namespace

String TStrings::CommaText() const {
  // DelimitedText reads its settings from the fields, so even this const method has to change them
  // for the duration of the call.
  auto* self = const_cast<TStrings*>(this);
  CommaSettings guard(self->FDelimiter, self->FQuoteChar, self->FStrictDelimiter);
  return DelimitedText();
}

void TStrings::SetCommaText(const String& Value) {
  CommaSettings guard(FDelimiter, FQuoteChar, FStrictDelimiter);
  SetDelimitedText(Value);
}

// Collects the lines before clearing, so a read error leaves the list unchanged. Adding goes
// through the virtual Add, which lets a sorted list order them and apply its duplicates rule.
void TStrings::LoadFromStream(TStream* Stream) {
  std::vector<String> lines;
  ReadLines(
      Stream, [&](size_t Lines) { lines.reserve(Lines); },
      [&](const char* P, size_t N) { lines.emplace_back(P, N); });
  InUpdate(*this, [&] {
    Clear();
    for (const String& line : lines) Add(line);
  });
}

void TStrings::SaveToStream(TStream* Stream) const {
  String s = Text();
  Stream->WriteBuffer(s.data(), static_cast<Int64>(s.size()));
}

void TStrings::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

void TStrings::SaveToFile(const String& FileName) const {
  // fmCreate truncates an existing file, so a shorter text leaves no old tail behind.
  TFileStream f(FileName, fmCreate);
  SaveToStream(&f);
}

// ---- TStringList ---------------------------------------------------------------

void TStringList::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= GetCount()) Error(SListIndexError, Index);
}

// Called before a modification, with Changed after it. Methods validate their arguments first, so
// a refused call raises no events. During an update both stay silent and SetUpdateState sends them
// at its ends.
void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating)
    Changing();
  else
    Changed();
}

String TStringList::Get(Integer Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].FString;
}

// The reference points into the list's storage and must not be kept across a change to the list.
const String& TStringList::GetRef(Integer Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].FString;
}

TObject* TStringList::GetObject(Integer Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].FObject;
}

void TStringList::Put(Integer Index, const String& S) {
  // A new text could belong at another index. Lines of a sorted list are changed by deleting and
  // adding; PutObject stays allowed because objects play no part in the order.
  if (FSorted) Error(SSortedListError, 0);
  CheckIndex(Index);
  Changing();
  FList[static_cast<size_t>(Index)].FString = S;
  Changed();
}

void TStringList::PutObject(Integer Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  FList[static_cast<size_t>(Index)].FObject = AObject;
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  FList.clear();
  Changed();
}

void TStringList::Delete(Integer Index) {
  CheckIndex(Index);
  Changing();
  FList.erase(FList.begin() + Index);
  Changed();
}

// Does no checks of its own: Index must lie in 0..GetCount() and, in a sorted list, be the place
// Find gave.
void TStringList::InsertItem(Integer Index, const String& S, TObject* AObject) {
  Changing();
  FList.insert(FList.begin() + Index, TStringItem{S, AObject});
  Changed();
}

void TStringList::Insert(Integer Index, const String& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(Integer Index, const String& S, TObject* AObject) {
  if (FSorted) Error(SSortedListError, 0);
  if (Index < 0 || Index > GetCount()) Error(SListIndexError, Index);
  InsertItem(Index, S, AObject);
}

void TStringList::SetText(const String& Value) {
  // Appending directly would break the order, so a sorted list takes the base path, where Add
  // places each line.
  if (FSorted) {
    TStrings::SetText(Value);
    return;
  }
  InUpdate(*this, [&] {
    Clear();
    // Room for at least every line (a CR LF pair is counted twice).
    const char* const text = Value.data();
    const size_t n = Value.size();
    FList.reserve(static_cast<size_t>(std::count(text, text + n, '\n') + std::count(text, text + n, '\r')) + 1);
    // Inside the update a line's Changing and Changed do nothing: the events
    // come once, from EndUpdate.
    auto add = [&](const char* P, size_t N) { FList.push_back(TStringItem{String(P, N), nullptr}); };
    TLineSplitter split;
    split.Feed(text, n, add);
    split.Finish(add);
  });
}

void TStringList::LoadFromStream(TStream* Stream) {
  if (FSorted) {
    TStrings::LoadFromStream(Stream);
    return;
  }
  // The lines are made apart from the list, which stays as it was when the
  // stream fails.
  std::vector<TStringItem> items;
  ReadLines(
      Stream, [&](size_t Lines) { items.reserve(Lines); },
      [&](const char* P, size_t N) { items.push_back(TStringItem{String(P, N), nullptr}); });
  InUpdate(*this, [&] {
    Clear();
    // Takes over the finished vector without copying lines; the cleared storage goes with items.
    FList.swap(items);
  });
}

Integer TStringList::Add(const String& S) { return AddObject(S, nullptr); }

Integer TStringList::AddObject(const String& S, TObject* AObject) {
  Integer index;
  if (!FSorted) {
    index = GetCount();
  } else if (Find(S, index)) {
    switch (FDuplicates) {
      case dupIgnore:
        return index;
      case dupError:
        // Error does not return, so control never runs on into dupAccept.
        Error(SDuplicateString, 0);
      case dupAccept:
        // The new line goes in before its equals, as Find gives the first of them.
        break;
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Exchange(Integer Index1, Integer Index2) {
  // Swapping lines would break the order a sorted list promises.
  if (FSorted) Error(SSortedListError, 0);
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
  Changed();
}

void TStringList::Move(Integer CurIndex, Integer NewIndex) {
  if (CurIndex == NewIndex) return;
  if (FSorted) Error(SSortedListError, 0);
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  Changing();
  TStringItem item = std::move(FList[static_cast<size_t>(CurIndex)]);
  FList.erase(FList.begin() + CurIndex);
  // After the erase NewIndex is at most the new size, so it is a valid insertion place, and the
  // line ends up exactly there.
  FList.insert(FList.begin() + NewIndex, std::move(item));
  Changed();
}

Integer TStringList::IndexOf(const String& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  Integer i;
  return Find(S, i) ? i : -1;
}

// The binary search needs the lines ordered by the same CompareStrings. In a, c, c a search for
// "c" gives true with 1, "b" gives false with 1 and "d" gives false with 3.
bool TStringList::Find(const String& S, Integer& Index) const {
  if (!FSorted) {
    Index = TStrings::IndexOf(S);
    if (Index >= 0) return true;
    Index = GetCount();
    return false;
  }
  auto it = std::lower_bound(FList.begin(), FList.end(), S, [this](const TStringItem& item, const String& key) {
    return CompareStrings(item.FString, key) < 0;
  });
  Index = static_cast<Integer>(it - FList.begin());
  return it != FList.end() && CompareStrings(it->FString, S) == 0;
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  if (FSorted || FList.size() < 2) return;
  Changing();
  // The comparison sees the lines at their original indexes while the order
  // is worked out; the list is rearranged once at the end.
  std::vector<Integer> order(FList.size());
  // Sorts indexes instead of lines: for c, a, b the order becomes 1, 2, 0, and the lines are then
  // collected as a, b, c. Lines that compare equal keep their relative order.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](Integer a, Integer b) { return Compare(this, a, b) < 0; });
  std::vector<TStringItem> sorted;
  sorted.reserve(FList.size());
  // Moving empties the old lines, so Compare must not be called from here on.
  for (Integer i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
  FList.swap(sorted);
  Changed();
}

void TStringList::Sort() {
  if (FSorted || FList.size() < 2) return;
  Changing();
  std::stable_sort(FList.begin(), FList.end(), [this](const TStringItem& a, const TStringItem& b) {
    return CompareStrings(a.FString, b.FString) < 0;
  });
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  // Has to come before the flag is set, because Sort does nothing on a list already marked sorted.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  FCaseSensitive = Value;
  if (FSorted) {
    // The old order followed the other comparison and would mislead Find. The flag is dropped for
    // a moment so that Sort really runs.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

// Every lookup and sort of the list comes through here, names in Name=value lines included, so
// CaseSensitive governs them all alike.
int TStringList::CompareStrings(const String& S1, const String& S2) const {
  return FCaseSensitive ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

}  // namespace tarn
