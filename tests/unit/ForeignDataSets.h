#pragma once
// Stand-ins for other data-access libraries' components, as a converter
// finds them on a form: in-memory datasets whose class names are the
// foreign ones, with the published properties those libraries have, and
// foreign update objects. RegisterForeignClasses() registers them all.
//
// A dataset holds its UpdateObject with a free notification, as a real one
// does, so that freeing the object clears the reference.
#include "framework/classes/Streaming.h"
#include "framework/rtl/StringList.h"
#include "tests/unit/MemDataSet.h"

namespace foreign {

using tarn::String;
using tarn::TComponent;
using tarn::TStringList;

class TUpdateSQL : public TComponent {
 public:
  using TComponent::TComponent;
  TStringList ModifySQL, InsertSQL, DeleteSQL;
};

class TZUpdateSQL : public TUpdateSQL {
 public:
  using TUpdateSQL::TUpdateSQL;
  TStringList RefreshSQL;
};

// Another library's update object built on the first: not the class itself.
class TMyUpdateSQL : public TUpdateSQL {
 public:
  using TUpdateSQL::TUpdateSQL;
};

class TForeignDataSet : public tarn::memtest::TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  TComponent* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TComponent* Value) {
    if (FUpdateObject != nullptr) FUpdateObject->RemoveFreeNotification(this);
    FUpdateObject = Value;
    if (Value != nullptr) Value->FreeNotification(this);
  }
  // Kept as text, as a closed dataset of those libraries keeps it.
  void SetFilterText(const String& Value) override { TDataSet::SetFilterText(Value); }

 protected:
  void Notification(TComponent* AComponent, tarn::TOperation Operation) override {
    if (Operation == tarn::opRemove && AComponent == FUpdateObject) FUpdateObject = nullptr;
    TMemDataSet::Notification(AComponent, Operation);
  }

 private:
  TComponent* FUpdateObject = nullptr;
};

// Queries with an SQL string list.
class TSQLHolder : public TForeignDataSet {
 public:
  using TForeignDataSet::TForeignDataSet;
  TStringList SQL;
};
class TQuery : public TSQLHolder { public: using TSQLHolder::TSQLHolder; };
class TZQuery : public TSQLHolder { public: using TSQLHolder::TSQLHolder; };
class TADOQuery : public TSQLHolder { public: using TSQLHolder::TSQLHolder; };

// A query whose SQL is a plain text, not a string list.
class TSQLQuery : public TForeignDataSet {
 public:
  using TForeignDataSet::TForeignDataSet;
  String SQL;
};

// Datasets whose statement is CommandText (the spelling differs in case
// from the converter's table, which compares ignoring case).
class TCommandHolder : public TForeignDataSet {
 public:
  using TForeignDataSet::TForeignDataSet;
  String CommandText;
};
class TSQLDataSet : public TCommandHolder { public: using TCommandHolder::TCommandHolder; };
class TADODataSet : public TCommandHolder { public: using TCommandHolder::TCommandHolder; };

class TTableHolder : public TForeignDataSet {
 public:
  using TForeignDataSet::TForeignDataSet;
  String TableName;
};
class TTable : public TTableHolder { public: using TTableHolder::TTableHolder; };
class TZTable : public TTableHolder { public: using TTableHolder::TTableHolder; };
class TSQLTable : public TTableHolder { public: using TTableHolder::TTableHolder; };
class TADOTable : public TTableHolder { public: using TTableHolder::TTableHolder; };
// Never converted, whatever it looks like.
class TNestedTable : public TTableHolder { public: using TTableHolder::TTableHolder; };

class TProcHolder : public TForeignDataSet {
 public:
  using TForeignDataSet::TForeignDataSet;
  String StoredProcName;
};
class TStoredProc : public TProcHolder { public: using TProcHolder::TProcHolder; };
class TZStoredProc : public TProcHolder { public: using TProcHolder::TProcHolder; };
class TSQLStoredProc : public TProcHolder { public: using TProcHolder::TProcHolder; };
class TADOStoredProc : public TForeignDataSet {
 public:
  using TForeignDataSet::TForeignDataSet;
  String ProcedureName;
};

namespace detail {
template <class T>
void Leaf(const char* Parent) {
  tarn::RegisterClass<T>(Parent);
}
}  // namespace detail

inline void RegisterForeignClasses() {
  using namespace tarn;
  static const bool done = [] {
    RegisterClass<memtest::TMemDataSet>("TDataSet");
    auto u = RegisterClass<TUpdateSQL>("TComponent");
    u.StringsProp("ModifySQL", [](TUpdateSQL& o) -> TStrings* { return &o.ModifySQL; });
    u.StringsProp("InsertSQL", [](TUpdateSQL& o) -> TStrings* { return &o.InsertSQL; });
    u.StringsProp("DeleteSQL", [](TUpdateSQL& o) -> TStrings* { return &o.DeleteSQL; });
    RegisterClass<TZUpdateSQL>("TUpdateSQL")
        .StringsProp("RefreshSQL", [](TZUpdateSQL& o) -> TStrings* { return &o.RefreshSQL; });
    RegisterClass<TMyUpdateSQL>("TUpdateSQL");

    RegisterClass<TForeignDataSet>("TMemDataSet")
        .ComponentProp<TComponent>("UpdateObject", [](const TForeignDataSet& d) { return d.UpdateObject(); },
                                   [](TForeignDataSet& d, TComponent* v) { d.SetUpdateObject(v); });
    RegisterClass<TSQLHolder>("TForeignDataSet")
        .StringsProp("SQL", [](TSQLHolder& d) -> TStrings* { return &d.SQL; });
    for (auto f : {detail::Leaf<TQuery>, detail::Leaf<TZQuery>, detail::Leaf<TADOQuery>})
      f("TSQLHolder");
    RegisterClass<TSQLQuery>("TForeignDataSet")
        .StringProp("SQL", [](const TSQLQuery& d) { return d.SQL; }, [](TSQLQuery& d, const String& v) { d.SQL = v; });
    RegisterClass<TCommandHolder>("TForeignDataSet")
        .StringProp("CommandText", [](const TCommandHolder& d) { return d.CommandText; },
                    [](TCommandHolder& d, const String& v) { d.CommandText = v; });
    for (auto f : {detail::Leaf<TSQLDataSet>, detail::Leaf<TADODataSet>}) f("TCommandHolder");
    RegisterClass<TTableHolder>("TForeignDataSet")
        .StringProp("TableName", [](const TTableHolder& d) { return d.TableName; },
                    [](TTableHolder& d, const String& v) { d.TableName = v; });
    for (auto f : {detail::Leaf<TTable>, detail::Leaf<TZTable>, detail::Leaf<TSQLTable>, detail::Leaf<TADOTable>,
                   detail::Leaf<TNestedTable>})
      f("TTableHolder");
    RegisterClass<TProcHolder>("TForeignDataSet")
        .StringProp("StoredProcName", [](const TProcHolder& d) { return d.StoredProcName; },
                    [](TProcHolder& d, const String& v) { d.StoredProcName = v; });
    for (auto f : {detail::Leaf<TStoredProc>, detail::Leaf<TZStoredProc>, detail::Leaf<TSQLStoredProc>})
      f("TProcHolder");
    RegisterClass<TADOStoredProc>("TForeignDataSet")
        .StringProp("ProcedureName", [](const TADOStoredProc& d) { return d.ProcedureName; },
                    [](TADOStoredProc& d, const String& v) { d.ProcedureName = v; });
    return true;
  }();
  (void)done;
}

}  // namespace foreign
