// Indexes, keys, ranges, locate and local sort of the cursor: the index
// descriptors read from the server (SHOW INDEX) or from the dataset's index
// definitions, the switch between them (ORDER BY and a re-run, or a local
// sort), key and position searches over the stored rows, ranges as WHERE
// lines, index DDL, and the checks of whether the rows can be written back.
#include <algorithm>
#include <cstring>
#include <memory>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/DataSetBase.h"
#include "framework/db/FieldLists.h"
#include "framework/db/IndexDefs.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

[[noreturn]] void RaiseStatus(Word Code) { throw EMySQLException::Status(Code); }

// A table reference for a statement: a name that already comes quoted (as
// the statement scanner gives it) stays; a plain name is quoted part by part.
String TableReference(const String& Name) {
  return !Name.empty() && Name[0] == '`' ? Name : QuoteQualifiedName(Name);
}

// The ';'-separated names of a field list, as the framework reads them.
std::vector<String> FieldNames(const String& Fields) {
  std::vector<String> names;
  Integer pos = 1;
  while (pos <= static_cast<Integer>(Fields.size())) {
    const String n = ExtractFieldName(Fields, pos);
    if (!n.empty()) names.push_back(n);
  }
  return names;
}

}  // namespace

// ---- the index list ------------------------------------------------------------------------

void TMySQLIndexes::SetIndex(const String& Name, const String& Fields, bool aPrimary,
                             bool aUnique, bool aDesc, bool OneName) {
  const String name = aPrimary ? String() : Name;
  // An index that lost a column in this read stays out: adding its later
  // columns would make a shorter key that is not unique.
  if (std::find(FRejected.begin(), FRejected.end(), AnsiUpperCase(Name)) != FRejected.end())
    return;
  if (!OneName && Fields.find(';') != String::npos) {
    std::vector<String> columns;
    if (TMySQLFields* fields = FTable->GetNativeFields()) {
      if (fields->Count() == 0) FTable->GetBufferSize();
      for (Integer i = 1; i <= fields->Count(); ++i) columns.push_back(fields->GetField(i)->GetFieldName());
    }
    const String split = SplitFieldListName(Fields, columns);
    if (!split.empty()) {
      if (TMySQLIndex* idx = FindByName(name)) Delete(idx->Index());
      for (Integer i = 0; i < Count(); ++i)
        static_cast<TMySQLIndex*>(Items(i))->FDesc.iIndexId = static_cast<Word>(i + 1);
      FRejected.push_back(AnsiUpperCase(Name));
      FSplitColumns.emplace_back(AnsiUpperCase(aPrimary ? String("PRIMARY") : Name), split);
      return;
    }
  }
  for (const String& field : OneName ? std::vector<String>{Fields} : FieldNames(Fields)) {
    TMySQLIndex* idx = FindByName(name);
    if (idx == nullptr) {
      idx = static_cast<TMySQLIndex*>(Add());
      idx->FDesc = IDXDesc{};
      idx->FDesc.iIndexId = static_cast<Word>(Count());
      idx->FDesc.bCaseInsensitive = true;
    }
    IDXDesc& d = idx->FDesc;
    d.szName = name;
    d.bPrimary = aPrimary ? 1 : 0;
    d.bUnique = aUnique ? 1 : 0;
    d.bMaintained = true;
    const Integer no = FieldNumberFromName(field);
    if (no == 0 || d.iFldsInKey >= DBIMAXFLDSINKEY) {
      Delete(idx->Index());
      for (Integer i = 0; i < Count(); ++i)
        static_cast<TMySQLIndex*>(Items(i))->FDesc.iIndexId = static_cast<Word>(i + 1);
      FRejected.push_back(AnsiUpperCase(Name));
      return;
    }
    const TMySQLField* f = FTable->GetNativeFields()->GetField(no);
    d.abDescending[d.iFldsInKey] = aDesc;
    d.bDescending = d.bDescending || aDesc ? 1 : 0;
    d.aiKeyFld[d.iFldsInKey] = static_cast<Word>(no);
    ++d.iFldsInKey;
    d.iBlockSize += f->FDesc.iLen;
    d.iKeyLen = d.iBlockSize + d.iFldsInKey;
    if (f->FDesc.bBinary) d.bCaseInsensitive = false;
  }
}

Integer TMySQLIndexes::FieldNumberFromName(const String& Name) {
  TMySQLFields* fields = FTable->GetNativeFields();
  if (fields == nullptr) return 0;
  if (fields->Count() == 0) FTable->GetBufferSize();
  for (Integer i = 1; i <= fields->Count(); ++i)
    if (AnsiSameText(fields->GetField(i)->GetFieldName(), Name)) return i;
  return 0;
}

Integer TMySQLIndexes::GetUniqueKeyIndex() const {
  for (Integer i = 0; i < Count(); ++i)
    if (static_cast<TMySQLIndex*>(Items(i))->FDesc.bUnique) return i + 1;
  return -1;
}

Integer TMySQLIndexes::GetPrimaryKeyIndex() const {
  for (Integer i = 0; i < Count(); ++i)
    if (static_cast<TMySQLIndex*>(Items(i))->FDesc.bPrimary) return i + 1;
  return -1;
}

TMySQLIndex* TMySQLIndexes::GetIndex(Integer Num) const {
  if (Num < 1 || Num > Count()) return nullptr;
  return static_cast<TMySQLIndex*>(Items(Num - 1));
}

TMySQLIndex* TMySQLIndexes::FindByName(const String& Name) const {
  for (Integer i = 0; i < Count(); ++i) {
    auto* idx = static_cast<TMySQLIndex*>(Items(i));
    if (AnsiSameText(idx->FDesc.szName, Name)) return idx;
  }
  return nullptr;
}

// ---- the connection's index reader ---------------------------------------------------------

Integer TNativeConnect::GetIndexDefs(const String& TableName, TIndexDefs** IndexDefs,
                                     TMySQLIndexes* Indexes) {
  TIndexDefs* defs = IndexDefs != nullptr ? *IndexDefs : nullptr;
  auto count = [&]() -> Integer {
    if (IndexDefs != nullptr) return defs != nullptr ? defs->Count() : 0;
    return Indexes != nullptr ? Indexes->Count() : 0;
  };
  if (IndexDefs != nullptr) {
    if (defs == nullptr || defs->Updated() || defs->Count() > 0) return count();
  } else {
    if (Indexes == nullptr || Indexes->FUpdated || Indexes->Count() > 0) return count();
    Indexes->FRejected.clear();
    Indexes->FSplitColumns.clear();
  }
  if (TableName.empty()) return 0;
  if (!FHandle) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = FHandle->RunStatement("SHOW INDEX FROM " + TableReference(TableName), ok);
  // A failure is reported: a list left empty would pass for a table without keys.
  if (!ok || !r) CheckResult();
  if (!r) MySQLexception(this);
  const bool utf8 = FHandle->GetUtf8Used();
  auto cell = [&](uint8_t** Row, Integer Col, bool& IsNull) -> String {
    const uint8_t* v = r->FieldValue(Row, Col);
    IsNull = v == nullptr;
    if (IsNull) return String();
    const String raw(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
    return utf8 ? raw : FHandle->GetCodec().Decode(v + 4, ReadInt32(v));
  };
  for (r->First(); !r->Eof(); r->Next()) {
    uint8_t** row = r->CurrentRow();
    bool n1 = false, n2 = false, n4 = false, n5 = false;
    const String nonUnique = cell(row, 1, n1);
    const String keyName = cell(row, 2, n2);
    const String column = cell(row, 4, n4);
    const String collation = cell(row, 5, n5);
    const bool unique = nonUnique == "0";
    // The server reserves the name PRIMARY for the primary key.
    const bool primary = SameText(keyName, "PRIMARY");
    const bool descending = n5 || collation != "A";
    if (IndexDefs == nullptr) {
      // One column of the server's: no list to cut.
      Indexes->SetIndex(keyName, column, primary, unique, descending, true);
      continue;
    }
    const Integer at = defs->IndexOf(keyName);
    TIndexDef* d = at >= 0 ? defs->Items(at) : defs->Add(keyName, "", TIndexOptions());
    d->SetFields(d->Fields().empty() ? column : d->Fields() + ";" + column);
    TIndexOptions o;
    o.Include(ixCaseInsensitive);
    if (descending) o.Include(ixDescending);
    if (primary) o.Include(ixPrimary);
    if (unique) o.Include(ixUnique);
    d->SetOptions(o);
  }
  return count();
}

// ---- descriptors ----------------------------------------------------------------------------

TMySQLIndexes* TNativeDataSet::GetIndexDescs() {
  TMySQLIndexes* list = FIndexDescs.get();
  if (list->FUpdated) return list;
  TIndexDefs* defs = FIndexDefs != nullptr ? *FIndexDefs : nullptr;
  if (defs == nullptr) {
    // A table cursor reads its own table's keys; a query those of the table
    // its rows are written to, named with the columns' own database as the
    // writes name it: a bare name would read a same-named table of the
    // current database.
    String table = isQuery ? GetCommonTable(nullptr) : QualifiedTableName();
    if (isQuery && table.empty()) table = GetTable(SQLQuery);
    if (FConnect != nullptr && !Trim(table).empty()) {
      if (isQuery) {
        // A statement over no plain table (a derived table, a SHOW) has no
        // keys to read; the list stays unloaded and says so by being empty.
        try {
          FConnect->GetIndexDefs(table, nullptr, list);
        } catch (const EMySQLException&) {
          list->Clear();
          return list;
        }
      } else {
        FConnect->GetIndexDefs(table, nullptr, list);
      }
    }
  } else {
    if (!defs->Updated()) defs->Update();
    list->FRejected.clear();
    list->FSplitColumns.clear();
    for (Integer i = 0; i < defs->Count(); ++i) {
      const TIndexDef* d = defs->Items(i);
      list->SetIndex(d->Name(), d->Fields(), d->Options().Contains(ixPrimary),
                     d->Options().Contains(ixUnique), d->Options().Contains(ixDescending));
    }
  }
  list->FUpdated = true;
  if (list->Count() > 0 && FStatus != ndsRefreshRecord) SwitchToIndex(FIndexName);
  return list;
}

Integer TNativeDataSet::GetIndexCount() { return GetIndexDescs()->Count(); }

void TNativeDataSet::GetIndexDesc(Integer IndexSeqNo, IDXDesc& Desc) {
  if (isQuery) RaiseStatus(DBIERR_NOASSOCINDEX);
  TMySQLIndexes* list = GetIndexDescs();
  if (list->Count() == 0) RaiseStatus(DBIERR_NOASSOCINDEX);
  Integer n = IndexSeqNo;
  if (n == 0 && !FGetKeyDesc && FKeyNumber != 0) n = FKeyNumber;
  if (n == 0) n = 1;
  TMySQLIndex* idx = list->GetIndex(n);
  if (idx == nullptr) RaiseStatus(DBIERR_NOSUCHINDEX);
  Desc = idx->FDesc;
}

void TNativeDataSet::GetIndexDesc(IDXDesc* pDescs) {
  CURProps props;
  GetCursorProps(props);
  FGetKeyDesc = true;
  struct Reset {
    bool& Flag;
    ~Reset() { Flag = false; }
  } reset{FGetKeyDesc};
  for (Integer i = 1; i <= static_cast<Integer>(props.iIndexes); ++i)
    GetIndexDesc(i, pDescs[i - 1]);
}

// ---- choosing an index ----------------------------------------------------------------------

void TNativeDataSet::SwitchToIndex(const String& IndexName) {
  FIsLocked = false;
  Integer k = 1;
  if (FStatement && FStatement->FFieldDescs->Count() == 0) FStatement->InitFieldDescs();
  if (!IndexName.empty()) {
    FGetKeyDesc = true;
    struct Reset {
      bool& Flag;
      ~Reset() { Flag = false; }
    } reset{FGetKeyDesc};
    TMySQLIndexes* list = GetIndexDescs();
    const String wanted = AnsiUpperCase(IndexName);
    Integer found = 0;
    for (Integer i = 1; i <= list->Count() && found == 0; ++i) {
      const IDXDesc& d = list->GetIndex(i)->FDesc;
      // The primary key is held without a name; the server calls it PRIMARY.
      const String name = d.bPrimary && d.szName.empty() ? String("PRIMARY") : d.szName;
      if (AnsiUpperCase(name) == wanted) found = i;
    }
    if (found == 0) {
      // A field list (the lookup cursor's pseudo-index) names the index whose
      // key fields are exactly those.
      const std::vector<String> names = FieldNames(IndexName);
      for (Integer i = 1; i <= list->Count() && found == 0 && !names.empty(); ++i) {
        const IDXDesc& d = list->GetIndex(i)->FDesc;
        if (d.iFldsInKey != names.size()) continue;
        bool same = true;
        for (size_t j = 0; j < names.size() && same; ++j)
          same = AnsiSameText(FieldOf(d.aiKeyFld[j])->GetFieldName(), names[j]);
        if (same) found = i;
      }
    }
    if (found == 0) {
      // An index whose list cannot carry its column is no index to use, and
      // is never replaced silently by another.
      for (const auto& [index, column] : list->FSplitColumns)
        if (index == wanted || AnsiSameText(column, IndexName))
          throw EMySQLException::Status(
              DBIERR_NOTSUPPORTED,
              Format("Index '%s' cannot be used: its field '%s' holds ';', which separates the names of a list",
                     index == wanted ? IndexName : index, column));
      std::vector<String> columns;
      if (TMySQLFields* fields = GetNativeFields())
        for (Integer i = 1; i <= fields->Count(); ++i) columns.push_back(fields->GetField(i)->GetFieldName());
      const String split = SplitFieldListName(IndexName, columns);
      if (!split.empty())
        throw EMySQLException::Status(
            DBIERR_NOTSUPPORTED,
            Format("Field '%s' cannot be named in a list of index fields: its name holds ';', which separates "
                   "the names of the list", split));
      RaiseStatus(DBIERR_NOSUCHINDEX);
    }
    k = found;
  }
  if (Ranges) ResetRange();
  SetKeyNumber(static_cast<SmallInt>(k));
  TMySQLIndex* idx = FIndexDescs->GetIndex(k);
  FKeyDesc = idx != nullptr ? idx->FDesc : IDXDesc{};
}

void TNativeDataSet::SetKeyNumber(SmallInt KeyNo) {
  if (KeyNo == FKeyNumber) return;
  FKeyNumber = KeyNo;
  // A query's rows come in its own order, which no ORDER BY of the key
  // changes: the key only names the rows. Its statement runs once; running
  // it again would repeat what it does besides reading.
  if (isQuery) return;
  TMySQLIndex* idx = FIndexDescs->GetIndex(KeyNo);
  if (ReopenOnIndexChange || !FOpen) {
    OrderClause->Clear();
    if (idx != nullptr) {
      const IDXDesc& d = idx->FDesc;
      OrderClause->Add("ORDER BY ");
      for (Word i = 0; i < d.iFldsInKey; ++i) {
        String line = GetFldName(FieldOf(d.aiKeyFld[i]), 0);
        if (d.abDescending[i]) line += " DESC";
        if (i + 1 < d.iFldsInKey) line += ",";
        OrderClause->Add(line);
      }
    }
    if (FOpen) ReOpenTable();
    return;
  }
  String names;
  if (idx != nullptr) {
    const IDXDesc& d = idx->FDesc;
    for (Word i = 0; i < d.iFldsInKey; ++i) {
      if (!names.empty()) names += ",";
      String n = FieldOf(d.aiKeyFld[i])->GetFieldName();
      names += "\"" + n + "\"";
      if (d.abDescending[i]) names += " DESC";
    }
  }
  SortBy(names);
}

// ---- local sort -----------------------------------------------------------------------------

void TNativeDataSet::SortBy(const String& FieldNames_) {
  FSortFields.clear();
  FSortIsReverseOrder.clear();
  if (Trim(FieldNames_).empty()) return;
  String text = FieldNames_;
  std::replace(text.begin(), text.end(), '\t', ' ');
  TStringList pieces;
  SplitStr(text, &pieces, ",", false, '"');
  std::vector<Integer> fields;
  std::vector<bool> reverse;
  for (Integer i = 0; i < pieces.Count(); ++i) {
    String p = pieces.Strings(i);
    bool desc = false;
    if (p.size() >= 5 && AnsiUpperCase(p.substr(p.size() - 5)) == " DESC") {
      desc = true;
      p.resize(p.size() - 5);
    } else if (p.size() >= 4 && AnsiUpperCase(p.substr(p.size() - 4)) == " ASC") {
      p.resize(p.size() - 4);
    }
    p = Trim(p);
    if (!p.empty() && p.front() == '"') p.erase(0, 1);
    if (!p.empty() && p.back() == '"') p.pop_back();
    p = Trim(p);
    const Integer col = FieldIndex(p);
    if (col < 0) throw ETarnwellException(Format(SFieldNotFoundInDataset, p.c_str()));
    fields.push_back(col);
    reverse.push_back(desc);
  }
  FSortFields = std::move(fields);
  FSortIsReverseOrder = std::move(reverse);
  InternalSortBy();
}

void TNativeDataSet::SetCompare(TObject* Sender, TCompareDataEvent OnCompare) {
  FCompareSender = Sender;
  FOnCompare = std::move(OnCompare);
  if (FStatement) FStatement->SetOnCompare(FCompareSender, FOnCompare);
}

// ---- keys -----------------------------------------------------------------------------------

void TNativeDataSet::ExtractKey(Pointer RecBuff, Pointer KeyBuff) {
  if (KeyBuff == nullptr) RaiseStatus(DBIERR_INVALIDPARAM);
  if (RecBuff == nullptr) RecBuff = FCurrentBuffer;
  if (RecBuff == nullptr) RaiseStatus(DBIERR_INVALIDPARAM);
  auto* key = static_cast<uint8_t*>(KeyBuff);
  std::memset(key, 0, FKeyDesc.iKeyLen);
  const bool utf8 = TextIsUtf8();
  const TTextCodec* codec = TextCodec();
  for (Word i = 0; i < FKeyDesc.iFldsInKey; ++i) {
    TMySQLField* f = FieldOf(FKeyDesc.aiKeyFld[i]);
    // As large as any field-buffer form of the field's value.
    TBytes scratch(4 * static_cast<size_t>(f->FDesc.iUnits1) + f->FDesc.iLen + 64, 0);
    bool blank = true;
    NativeToFramework(f, RecBuff, scratch.data(), blank);
    if (!blank) {
      AdjustFrameworkField(f, scratch.data(), key, utf8, codec);
    } else {
      std::memset(key, 0, f->FDesc.iLen + 1);
    }
    key += f->FDesc.iLen + 1;
  }
}

void TNativeDataSet::KeyTexts(bool DirectKey, Integer FieldCount, const IDXDesc& Desc,
                              Pointer KeyBuff, std::vector<Integer>& Columns,
                              std::vector<String>& Texts) {
  Columns.clear();
  Texts.clear();
  const Integer n = DirectKey ? Desc.iFldsInKey
                              : std::clamp<Integer>(FieldCount, 0, Desc.iFldsInKey);
  const uint8_t* slot = static_cast<const uint8_t*>(KeyBuff);
  for (Integer i = 0; i < n; ++i) {
    const Word no = Desc.aiKeyFld[static_cast<size_t>(i)];
    TMySQLField* f = FieldOf(no);
    bool isNull = false;
    Columns.push_back(no - 1);
    if (DirectKey) {
      Texts.push_back(SlotVal(no, slot, false, isNull, false));
      slot += f->FDesc.iLen + 1;
    } else {
      Texts.push_back(FieldVal(no, KeyBuff, false, isNull, false));
    }
  }
}

void TNativeDataSet::SetToKey(DBISearchCond /*SearchCond*/, bool DirectKey, Integer FieldCount,
                              Integer PartLen, Pointer KeyBuff) {
  if (KeyBuff == nullptr) RaiseStatus(DBIERR_INVALIDPARAM);
  std::vector<Integer> cols;
  std::vector<String> texts;
  // Every key field takes part: the search ignores the condition and the count.
  KeyTexts(true, FieldCount, FKeyDesc, KeyBuff, cols, texts);
  (void)DirectKey;
  if (!FStatement || FStatement->RecordCount() == 0) return;
  FStatement->First();
  const Integer row = FindRows(cols, texts, !FKeyDesc.bCaseInsensitive, PartLen, false, true);
  if (row >= 0) {
    SettoSeqNo(row + 1);
  } else {
    SettoSeqNo(GetRecCount());
  }
}

void TNativeDataSet::GetRecordForKey(bool DirectKey, Integer FieldCount, Integer PartLen,
                                     Pointer KeyBuff, Pointer RecBuff, bool Strict) {
  if (KeyBuff == nullptr) RaiseStatus(DBIERR_INVALIDPARAM);
  std::vector<Integer> cols;
  std::vector<String> texts;
  KeyTexts(DirectKey, FieldCount, FKeyDesc, KeyBuff, cols, texts);
  if (FStatement) FStatement->First();
  const Integer row = FindRows(cols, texts, false, PartLen, Strict, false);
  if (row < 0) RaiseStatus(DBIERR_RECNOTFOUND);
  SetInternalBuffer(RecBuff);
  SettoSeqNo(row + 1);
  FRecordState = tsPos;
  if (MasterCursor != nullptr && MasterCursor->FStatement) {
    // The master follows to the same row, found by the lookup fields and, in
    // record-buffer form, by its own key fields too.
    std::vector<Integer> mcols = cols;
    std::vector<String> mtexts = texts;
    if (!DirectKey) {
      const IDXDesc& md = MasterCursor->FKeyDesc;
      for (Word i = 0; i < md.iFldsInKey; ++i) {
        bool isNull = false;
        mcols.push_back(md.aiKeyFld[i] - 1);
        mtexts.push_back(FieldVal(md.aiKeyFld[i], KeyBuff, false, isNull, false));
      }
    }
    const Integer mrow = MasterCursor->FindRows(mcols, mtexts, false, PartLen, true, false);
    if (mrow >= 0) {
      MasterCursor->SettoSeqNo(mrow + 1);
      MasterCursor->FRecordState = tsPos;
    }
  }
}

Integer TNativeDataSet::FindRows(const std::vector<Integer>& Fields,
                                 const std::vector<String>& Values, bool CaseSensitive,
                                 Integer PartLen, bool Strict, bool StopOnHigher) {
  if (!FStatement) return -1;
  return FStatement->findrows(Fields, Values, CaseSensitive, PartLen, Strict, TextIsUtf8(),
                              StopOnHigher);
}

// ---- ranges ---------------------------------------------------------------------------------

void TNativeDataSet::SetRange(bool /*KeyItself*/, Word Fields1, Pointer Key1, bool Key1Incl,
                              Word Fields2, Pointer Key2, bool Key2Incl) {
  // The bounds are kept, not their text: the clause is written again for the
  // session of every re-open.
  auto keep = [&](Word Fields, const void* Key, TRangeBound& B) {
    B = TRangeBound();
    if (Key == nullptr) return;
    size_t size = 0;
    for (Integer k = 0; k < Fields && k < FKeyDesc.iFldsInKey; ++k)
      size += FieldOf(FKeyDesc.aiKeyFld[static_cast<size_t>(k)])->FDesc.iLen + 1;
    B.Set = true;
    B.Fields = Fields;
    B.Key.assign(static_cast<const uint8_t*>(Key), static_cast<const uint8_t*>(Key) + size);
  };
  keep(Fields1, Key1, FRangeLow);
  keep(Fields2, Key2, FRangeHigh);
  FRangeLow.Inclusive = Key1Incl;
  FRangeHigh.Inclusive = Key2Incl;
  Ranges = true;
  BuildRangeClause();
  ReOpenTable();
}

void TNativeDataSet::BuildRangeClause() {
  // Without the cursor's fields (a re-open after a close) the clause last
  // written stays: its literals read alike under every mode.
  if (!Ranges || !FStatement) return;
  RangeClause->Clear();
  const Word Fields1 = FRangeLow.Fields, Fields2 = FRangeHigh.Fields;
  if (Fields1 == 0 && Fields2 == 0) return;
  const uint8_t* k1 = FRangeLow.Set ? FRangeLow.Key.data() : nullptr;
  const uint8_t* k2 = FRangeHigh.Set ? FRangeHigh.Key.data() : nullptr;
  auto add = [&](const String& Column, const char* Op, const String& Literal) {
    const String head = RangeClause->Count() == 0 ? "WHERE " : "AND ";
    RangeClause->Add(head + Column + " " + Op + " " + Literal);
  };
  const Integer n = std::max(Fields1, Fields2);
  for (Integer k = 0; k < n && k < FKeyDesc.iFldsInKey; ++k) {
    const Word no = FKeyDesc.aiKeyFld[static_cast<size_t>(k)];
    TMySQLField* f = FieldOf(no);
    const String column = GetFldName(f, 0);
    bool lowNull = true, highNull = true;
    const bool hasLow = k < Fields1 && k1 != nullptr;
    const bool hasHigh = k < Fields2 && k2 != nullptr;
    // Literals from the connection's writer, bytes in hex; not trimmed, so
    // that a key with blanks at its ends keeps them.
    const String low = hasLow ? SlotVal(no, k1, true, lowNull, true) : String();
    const String high = hasHigh ? SlotVal(no, k2, true, highNull, true) : String();
    if (hasLow && hasHigh && lowNull && highNull) {
      // Both ends NULL: the rows whose key field is NULL.
      const String head = RangeClause->Count() == 0 ? "WHERE " : "AND ";
      RangeClause->Add(head + column + " IS NULL");
    } else if (hasLow && hasHigh && !lowNull && !highNull && AnsiCompareStr(low, high) == 0) {
      add(column, "=", low);
    } else {
      // A NULL end is an open end.
      if (hasLow && !lowNull) add(column, FRangeLow.Inclusive ? ">=" : ">", low);
      if (hasHigh && !highNull) add(column, FRangeHigh.Inclusive ? "<=" : "<", high);
    }
    if (k1 != nullptr) k1 += f->FDesc.iLen + 1;
    if (k2 != nullptr) k2 += f->FDesc.iLen + 1;
  }
}

void TNativeDataSet::ResetRange() {
  RangeClause->Clear();
  FRangeLow = TRangeBound();
  FRangeHigh = TRangeBound();
  if (Ranges) ReOpenTable();
  Ranges = false;
}

// ---- position by values ---------------------------------------------------------------------

void TNativeDataSet::SavePositionByValues(Int64 RecNo) {
  FPositionFields.clear();
  FPositionValues.clear();
  if (!FOpen || !FStatement) return;
  TMySQLIndexes* list = GetIndexDescs();
  const Integer u = list->GetUniqueKeyIndex();
  if (u < 0) return;
  uint8_t** row = nullptr;
  if (!FStatement->RealCurrentRow(row, RecNo - 1) || row == nullptr) return;
  const IDXDesc& d = list->GetIndex(u)->FDesc;
  const bool utf8 = TextIsUtf8();
  const TTextCodec* codec = TextCodec();
  for (Word i = 0; i < d.iFldsInKey; ++i) {
    const Integer col = d.aiKeyFld[i] - 1;
    const uint8_t* v = FStatement->FieldValue(row, col);
    String text;
    // Decoded as the search decodes the rows, so that any text finds itself.
    if (v != nullptr) {
      text = utf8 || codec == nullptr
                 ? String(reinterpret_cast<const char*>(v + 4), ReadInt32(v))
                 : codec->Decode(v + 4, ReadInt32(v));
    }
    FPositionFields.push_back(col);
    FPositionValues.push_back(text);
  }
}

void TNativeDataSet::RestorePositionByValues() {
  if (!FOpen || FPositionFields.empty()) return;
  const Integer row = FindRows(FPositionFields, FPositionValues, true, 0, true, false);
  if (row >= 0) SetToRecord(row);
}

// ---- index DDL ------------------------------------------------------------------------------

void TNativeDataSet::ReleaseCopyForDDL() {
  // The copy holds a half-read SELECT and with it a lock on the table that
  // the statement waits for: read the rest, then let the copy go.
  if (!FAdditionalConnection) return;
  if (FStatement && FOpen) FetchAllData();
  if (FStatement && FStatement->FHandle == FAdditionalConnection.get())
    FStatement->FHandle = FConnect != nullptr ? FConnect->FHandle.get() : nullptr;
  FreeAdditionalConnection();
}

namespace {

// A closed connection cannot run index DDL: that is no success.
void CheckDDLConnection(const TNativeConnect* Connect) {
  if (Connect == nullptr || !Connect->FLoggin || !Connect->FHandle)
    throw EMySQLException::Status(DBIERR_INVALIDHNDL);
}

}  // namespace

void TNativeDataSet::RunDDL(const String& SQL) {
  CheckDDLConnection(FConnect);
  ReleaseCopyForDDL();
  bool ok = false;
  // Every result of the text is read, so that none is taken for the next
  // command's reply; the first failure is raised.
  FConnect->FHandle->RunStatement(SQL, ok);
  FConnect->CheckResult();
}

String TNativeDataSet::SQLCreateIdxStr(const TIndexDef& IndexDef, const String& TableName) {
  String cols;
  Integer n = 0;
  for (const String& name : FieldNames(IndexDef.Fields())) {
    if (++n > DBIMAXFLDSINKEY) break;
    String column;
    const Integer count = FieldCount();
    for (Integer i = 0; i < count && column.empty(); ++i)
      if (AnsiSameText(FieldName(i), name)) column = FieldName(i);
    if (column.empty()) RaiseStatus(DBIERR_INVALIDRECSTRUCT);
    if (!cols.empty()) cols += ",";
    cols += QuoteIdentifier(column);
  }
  const bool unique = IndexDef.Options().Contains(ixUnique);
  return String(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + QuoteIdentifier(IndexDef.Name()) +
         " ON " + TableReference(TableName) + " (" + cols + ")";
}

void TNativeDataSet::AddIndex(const TIndexDef& IndexDef) {
  CheckDDLConnection(FConnect);
  RunDDL(SQLCreateIdxStr(IndexDef, isQuery ? FTableName : QualifiedTableName()));
}

void TNativeDataSet::DeleteIndex(const String& IndexName, const String& /*IndexTag*/) {
  RunDDL("DROP INDEX " + QuoteIdentifier(IndexName) + " ON " +
         TableReference(isQuery ? FTableName : QualifiedTableName()));
}

// ---- key questions --------------------------------------------------------------------------

String TNativeDataSet::GetKeyFieldDescs() {
  String r;
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) {
    const FLDDesc& d = FieldOf(i)->FDesc;
    if (!d.isKey || !d.isPrimaryKey) continue;
    if (!r.empty()) r += ";";
    r += d.szName;
  }
  return r;
}

KeyField TNativeDataSet::GetKeyFields(Integer N) {
  TIndexDefs* defs = FIndexDefs != nullptr ? *FIndexDefs : nullptr;
  if (FKeyFields.empty() && defs != nullptr) {
    for (Integer i = 0; i < defs->Count(); ++i) {
      KeyField k;
      for (const String& name : FieldNames(defs->Items(i)->Fields())) {
        if (k.FieldsInKey >= DBIMAXFLDSINKEY) break;
        k.KeyFld[static_cast<size_t>(k.FieldsInKey++)] = name;
      }
      FKeyFields.push_back(k);
    }
  }
  if (N < 0 || N >= static_cast<Integer>(FKeyFields.size())) RaiseStatus(DBIERR_NOSUCHINDEX);
  return FKeyFields[static_cast<size_t>(N)];
}

bool TNativeDataSet::IdentifyingIndex(Integer IndexNo) {
  TMySQLIndex* idx = FIndexDescs->GetIndex(IndexNo);
  if (idx == nullptr || !FStatement) return false;
  // Its values must be found again by their texts.
  for (Word i = 0; i < idx->FDesc.iFldsInKey; ++i)
    if (!FieldValExact(idx->FDesc.aiKeyFld[i])) return false;
  return true;
}

bool TNativeDataSet::CheckUniqueKey(Integer& KeyIndex) {
  TMySQLIndexes* list = GetIndexDescs();
  KeyIndex = -1;
  for (int pass = 0; pass < 2 && KeyIndex == -1; ++pass) {
    for (Integer i = 1; i <= list->Count() && KeyIndex == -1; ++i) {
      const IDXDesc& d = list->GetIndex(i)->FDesc;
      const bool wanted = pass == 0 ? d.bPrimary != 0 : d.bUnique != 0;
      if (wanted && IdentifyingIndex(i)) KeyIndex = i;
    }
  }
  return KeyIndex != -1;
}

bool TNativeDataSet::CheckCanLive() {
  if (FConnect == nullptr) return false;
  if (!isQuery) return !Trim(FTableName).empty();
  if (!FStatement) return false;
  const Integer n = FieldCount();
  if (n == 0) return false;
  const String table = QueryTable(FStatement->fFields, GetTable(SQLQuery)).FromName;
  const TMySQLFieldDef* first = FStatement->FieldDef(0);
  if (first == nullptr || first->Table.empty()) return false;
  // The rows are written to the first table after FROM: every column must be one of its own.
  if (table.empty() || !AnsiSameText(first->org_table, table)) return false;
  for (Integer i = 1; i < n; ++i) {
    const TMySQLFieldDef* d = FStatement->FieldDef(i);
    if (d == nullptr || d->Table.empty() || !AnsiSameText(d->Table, first->Table)) return false;
  }
  Integer key = -1;
  return CheckUniqueKey(key);
}

// ---- engine calls ---------------------------------------------------------------------------

DBIResult TMySQLEngine::SwitchToIndex(hDBICur hCursor, const String& IndexName) {
  return Guarded([&] { CursorHandle(hCursor)->SwitchToIndex(IndexName); });
}

DBIResult TMySQLEngine::GetIndexDesc(hDBICur hCursor, Word IndexSeqNo, IDXDesc& Desc) {
  return Guarded([&] { CursorHandle(hCursor)->GetIndexDesc(IndexSeqNo, Desc); });
}

DBIResult TMySQLEngine::GetIndexDescs(hDBICur hCursor, IDXDesc* pDescs) {
  return Guarded([&] { CursorHandle(hCursor)->GetIndexDesc(pDescs); });
}

DBIResult TMySQLEngine::ExtractKey(hDBICur hCursor, Pointer RecBuff, Pointer KeyBuff) {
  return Guarded([&] { CursorHandle(hCursor)->ExtractKey(RecBuff, KeyBuff); });
}

DBIResult TMySQLEngine::SetToKey(hDBICur hCursor, DBISearchCond SearchCond, bool DirectKey,
                                 Word FieldCount, Word PartLen, Pointer KeyBuff) {
  return Guarded(
      [&] { CursorHandle(hCursor)->SetToKey(SearchCond, DirectKey, FieldCount, PartLen, KeyBuff); });
}

DBIResult TMySQLEngine::GetRecordForKey(hDBICur hCursor, bool DirectKey, Word FieldCount,
                                        Word PartLen, Pointer KeyBuff, Pointer RecBuff,
                                        bool Strict) {
  return Guarded([&] {
    CursorHandle(hCursor)->GetRecordForKey(DirectKey, FieldCount, PartLen, KeyBuff, RecBuff, Strict);
  });
}

DBIResult TMySQLEngine::SetRange(hDBICur hCursor, bool KeyItself, Word Fields1, Pointer Key1,
                                 bool Key1Incl, Word Fields2, Pointer Key2, bool Key2Incl) {
  return Guarded([&] {
    CursorHandle(hCursor)->SetRange(KeyItself, Fields1, Key1, Key1Incl, Fields2, Key2, Key2Incl);
  });
}

DBIResult TMySQLEngine::ResetRange(hDBICur hCursor) {
  return Guarded([&] { CursorHandle(hCursor)->ResetRange(); });
}

String TMySQLEngine::GetKeyFieldDescs(hDBICur hCursor) { return CursorHandle(hCursor)->GetKeyFieldDescs(); }

void TMySQLEngine::GetIndex(hDBIDb hDb, TIndexDefs** IndexDefs, const String& TableName) {
  ConnectHandle(hDb)->GetIndexDefs(TableName, IndexDefs, nullptr);
}

}  // namespace tarn
