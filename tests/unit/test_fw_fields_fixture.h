#pragma once
// A dataset for field tests: one record in a plain byte buffer, a null
// flag byte followed by DataSize bytes per field (children of object fields
// included), blobs kept aside. It records the events it receives.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/db/DataSetBase.h"
#include "framework/db/FieldDefs.h"
#include "framework/db/Fields.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"

namespace tarn::fieldtest {

class TBufferDataSet : public TDataSetBase {
 public:
  explicit TBufferDataSet(TComponent* AOwner = nullptr) : TDataSetBase(AOwner) { FState = dsEdit; }

  std::vector<uint8_t> Record;
  std::map<const TField*, size_t> Slots;
  std::map<const TField*, TBytes> Blobs;  // absent: NULL
  std::map<const TField*, Variant> OldValues;
  std::vector<TDataEvent> Events;
  int InitFieldDefsCalls = 0;
  int UpdateIndexDefsCalls = 0;
  std::function<void(TBufferDataSet*)> OnInitFieldDefs;
  std::function<void(TBufferDataSet*)> OnUpdateIndexDefs;

  void SetState(TDataSetState s) { FState = s; }

  // Lays out the record for the current fields; every value starts NULL.
  void Bind() {
    Record.clear();
    Slots.clear();
    BindList(Fields());
  }

  // The value bytes of a field (after its flag byte).
  uint8_t* Slot(const TField* f) { return &Record[Slots.at(f) + 1]; }
  std::vector<uint8_t> SlotBytes(const TField* f) {
    const uint8_t* p = Slot(f);
    return std::vector<uint8_t>(p, p + f->DataSize());
  }
  // Writes raw bytes as the engine would, marking the value present.
  void PutRaw(const TField* f, const std::vector<uint8_t>& bytes) {
    Record[Slots.at(f)] = 1;
    std::memcpy(Slot(f), bytes.data(), bytes.size());
  }

  bool GetFieldData(TField* Field, void* Buffer) override {
    if (Field->IsBlob()) return Blobs.count(Field) != 0;
    auto it = Slots.find(Field);
    if (it == Slots.end() || Record[it->second] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, &Record[it->second + 1], static_cast<size_t>(Field->DataSize()));
    return true;
  }
  using TDataSetBase::GetFieldData;

  void SetFieldData(TField* Field, const void* Buffer) override {
    Field->Validate(Buffer);
    if (Field->IsBlob() && Buffer == nullptr) Blobs.erase(Field);
    const size_t at = Slots.at(Field);
    Record[at] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(&Record[at + 1], Buffer, static_cast<size_t>(Field->DataSize()));
    DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
  }
  using TDataSetBase::SetFieldData;

  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    return std::make_unique<TBlobStreamOf>(this, Field, Mode);
  }

  Variant GetStateFieldValue(TDataSetState AState, TField* Field) override {
    if (AState == dsOldValue) return OldValues.count(Field) ? OldValues[Field] : Null();
    return Field->Value();
  }
  void SetStateFieldValue(TDataSetState, TField* Field, const Variant& Value) override { Field->SetValue(Value); }

  void DataEvent(TDataEvent Event, NativeInt Info) override {
    Events.push_back(Event);
    if (Event == deFieldChange) reinterpret_cast<TField*>(Info)->Change();
  }
  void InitFieldDefs() override {
    ++InitFieldDefsCalls;
    if (OnInitFieldDefs) OnInitFieldDefs(this);
  }
  void UpdateIndexDefs() override {
    ++UpdateIndexDefsCalls;
    if (OnUpdateIndexDefs) OnUpdateIndexDefs(this);
  }

 private:
  // Keeps the written bytes; stores them as the value when freed (an
  // empty value too: only SetFieldData without data makes NULL).
  class TBlobStreamOf : public TBytesStream {
   public:
    TBlobStreamOf(TBufferDataSet* ds, TField* f, TBlobStreamMode mode)
        : TBytesStream(mode == bmWrite || !ds->Blobs.count(f) ? TBytes() : ds->Blobs[f]), FDs(ds), FField(f),
          FWrite(mode != bmRead) {}
    ~TBlobStreamOf() override {
      if (FWrite) FDs->Blobs[FField] = Bytes();
    }

   private:
    TBufferDataSet* FDs;
    TField* FField;
    bool FWrite;
  };

  void BindList(TFields* list) {
    for (Integer i = 0; i < list->Count(); ++i) {
      TField* f = list->Fields(i);
      Slots[f] = Record.size();
      Record.resize(Record.size() + 1 + static_cast<size_t>(f->DataSize()), 0);
      if (auto* o = dynamic_cast<TObjectField*>(f)) BindList(o->Fields());
    }
  }
};

// A field of class T in ds with name and size, laid out at once.
template <class T>
T* MakeField(TBufferDataSet& ds, const String& name, Integer size = -1) {
  auto* f = new T(&ds);
  f->SetFieldName(name);
  if (size >= 0) f->SetSize(size);
  f->SetDataSet(&ds);
  ds.Bind();
  return f;
}

inline std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The message of the library exception f raises, or "(no error)".
inline String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace tarn::fieldtest
