#pragma once
// TStrings, the abstract list of text lines with an object per line, and
// TStringList, its stored form with sorting, duplicates control and change
// events.
#include <functional>
#include <vector>

#include "framework/rtl/Persistent.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // ---- what a concrete list provides
  virtual String Get(Integer Index) const = 0;
  virtual Integer GetCount() const = 0;
  virtual TObject* GetObject(Integer Index) const;
  virtual void Put(Integer Index, const String& S);
  virtual void PutObject(Integer Index, TObject* AObject);
  virtual void Clear() = 0;
  virtual void Delete(Integer Index) = 0;
  virtual void Insert(Integer Index, const String& S) = 0;
  virtual void InsertObject(Integer Index, const String& S, TObject* AObject);

  // ---- built on them
  virtual Integer Add(const String& S);
  virtual Integer AddObject(const String& S, TObject* AObject);
  void Append(const String& S) { Add(S); }
  virtual void AddStrings(const TStrings* Strings);
  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;
  virtual bool Equals(const TStrings* Strings) const;  // same lines, case-sensitive
  virtual void Exchange(Integer Index1, Integer Index2);
  virtual void Move(Integer CurIndex, Integer NewIndex);
  virtual Integer IndexOf(const String& S) const;
  virtual Integer IndexOfName(const String& Name) const;
  Integer IndexOfObject(const TObject* AObject) const;

  void BeginUpdate();
  void EndUpdate();
  Integer UpdateCount() const { return FUpdateCount; }

  Integer Count() const { return GetCount(); }
  String Strings(Integer Index) const { return Get(Index); }
  void SetStrings(Integer Index, const String& S) { Put(Index, S); }
  String operator[](Integer Index) const { return Get(Index); }
  TObject* Objects(Integer Index) const { return GetObject(Index); }
  void SetObjects(Integer Index, TObject* AObject) { PutObject(Index, AObject); }

  // Name=value lines. A line without the separator has no name (empty Names)
  // and no value.
  String Names(Integer Index) const;
  String ValueFromIndex(Integer Index) const;
  // An empty Value deletes the line (of Index, when Index >= 0).
  void SetValueFromIndex(Integer Index, const String& Value);
  // The value of the first line whose name matches (CompareStrings); empty
  // when there is none.
  String Values(const String& Name) const;
  // Sets the value of the first line with that name, adding a line when none
  // has it; an empty Value deletes that line.
  void SetValues(const String& Name, const String& Value);
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }

  // Every line followed by LineBreak ("\n" by default). Setting the text
  // splits at LF, CR LF and CR; a last line without a break is kept.
  String Text() const;
  virtual void SetText(const String& Value);
  const String& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const String& s) { FLineBreak = s; }

  // Items joined with Delimiter. An item holding QuoteChar or Delimiter (or,
  // unless StrictDelimiter, a byte <= ' ') is written in QuoteChar quotes with
  // inner quotes doubled; a single empty line is written as two quotes.
  // Reading honours quotes; unless StrictDelimiter, bytes <= ' ' outside
  // quotes also separate items and blanks around items are dropped.
  String DelimitedText() const;
  void SetDelimitedText(const String& Value);
  // DelimitedText with ',', '"' and StrictDelimiter off, whatever the list's own.
  String CommaText() const;
  void SetCommaText(const String& Value);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool v) { FStrictDelimiter = v; }

  // Reads the text from the stream's position to its end (a UTF-8 byte-order
  // mark is dropped); writes Text.
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream) const;
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;

  // How two lines compare: root-locale, ignoring case (AnsiCompareText).
  virtual int CompareStrings(const String& S1, const String& S2) const;

 protected:
  // Called when the first BeginUpdate starts (true) and the last EndUpdate ends (false).
  virtual void SetUpdateState(bool Updating);
  [[noreturn]] void Error(const char* Msg, Integer Data) const;
  String ExtractName(const String& S) const;

 private:
  Integer FUpdateCount = 0;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  String FLineBreak = "\n";
};

class TStringList;
// Negative when the line at Index1 sorts before the one at Index2.
using TStringListSortCompare = std::function<int(TStringList* List, Integer Index1, Integer Index2)>;

class TStringList : public TStrings {
 public:
  TStringList() = default;

  String Get(Integer Index) const override;
  // The line itself, where a copy of it would cost (Get returns one).
  const String& GetRef(Integer Index) const;
  Integer GetCount() const override { return static_cast<Integer>(FList.size()); }
  TObject* GetObject(Integer Index) const override;
  void Put(Integer Index, const String& S) override;
  void PutObject(Integer Index, TObject* AObject) override;
  void Clear() override;
  void Delete(Integer Index) override;
  void Insert(Integer Index, const String& S) override;
  void InsertObject(Integer Index, const String& S, TObject* AObject) override;
  Integer Add(const String& S) override;
  Integer AddObject(const String& S, TObject* AObject) override;
  void Exchange(Integer Index1, Integer Index2) override;
  void Move(Integer CurIndex, Integer NewIndex) override;
  Integer IndexOf(const String& S) const override;
  // As TStrings::SetText, with each line made once in place (scripts of
  // millions of lines are loaded this way).
  void SetText(const String& Value) override;
  // As TStrings::LoadFromStream, read a block at a time into the lines.
  void LoadFromStream(TStream* Stream) override;

  // Where S is or would be inserted: true with its first index when present.
  // On an unsorted list it searches line by line (Index = Count when absent).
  virtual bool Find(const String& S, Integer& Index) const;
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& Compare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  // AnsiCompareStr when CaseSensitive, else AnsiCompareText.
  int CompareStrings(const String& S1, const String& S2) const override;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool Updating) override;
  virtual void Changed();
  virtual void Changing();
  void CheckIndex(Integer Index) const;
  void InsertItem(Integer Index, const String& S, TObject* AObject);

 private:
  struct TStringItem {
    String FString;
    TObject* FObject = nullptr;
  };
  std::vector<TStringItem> FList;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
};

}  // namespace tarn
