// The query component, TMySQLQuery: a parameterised INSERT (a NULL and a
// date among its values), a SELECT read row by row through its fields, and
// a live query whose edits are posted straight back to the server.
#include <cstdio>

#include "ExampleServer.h"
#include "framework/rtl/DateUtils.h"

using namespace tarn;

namespace {

void Query(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_query");
  Db.Execute("CREATE TABLE event (id INT PRIMARY KEY, title VARCHAR(40) NOT NULL, held DATE, note TEXT)");

  // Values go in as parameters, never pasted into the text: the library
  // sends them safely, whatever quotes they hold.
  TMySQLQuery insert;
  insert.SetDatabase(&Db);
  insert.SQL()->SetText("INSERT INTO event (id, title, held, note) VALUES (:id, :title, :held, :note)");
  struct Row {
    Integer Id;
    const char* Title;
    TDateTime Held;
    const char* Note;  // nullptr: NULL
  };
  const Row rows[] = {{1, "Launch", EncodeDate(2024, 2, 29), "it's a leap day"},
                      {2, "Review", EncodeDate(2024, 3, 15), nullptr},
                      {3, "Party", EncodeDate(2024, 12, 31), ""}};
  for (const Row& r : rows) {
    insert.ParamByName("id")->SetAsInteger(r.Id);
    insert.ParamByName("title")->SetAsString(r.Title);
    insert.ParamByName("held")->SetAsDate(r.Held);
    TParam* note = insert.ParamByName("note");
    if (r.Note != nullptr) {
      note->SetAsString(r.Note);
    } else {
      // A NULL still needs a type, so that the server gets a typed NULL.
      note->SetDataType(ftString);
      note->Clear();
    }
    insert.ExecSQL();
  }
  std::printf("Inserted %d rows\n", Db.SelectIntegerDef("SELECT COUNT(*) FROM event", -1, 0));
  // An empty text stays empty; only the missing value is NULL.
  example::Expect(Db.SelectIntegerDef("SELECT COUNT(*) FROM event WHERE note IS NULL", -1, 0) == 1,
                  "one NULL note, the empty one kept");

  // Reading: every field of every row, by the field's own type.
  TMySQLQuery select;
  select.SetDatabase(&Db);
  select.SQL()->SetText("SELECT id, title, held, note FROM event WHERE held >= :from ORDER BY held");
  select.ParamByName("from")->SetAsDate(EncodeDate(2024, 1, 1));
  select.Open();
  for (select.First(); !select.Eof(); select.Next()) {
    TField* held = select.FieldByName("held");
    TField* note = select.FieldByName("note");
    std::printf("  %s %-8s %s note=%s\n", select.FieldByName("id")->AsString().c_str(),
                select.FieldByName("title")->AsString().c_str(),
                FormatDateTime("yyyy-mm-dd", held->AsDateTime()).c_str(),
                note->IsNull() ? "NULL" : ("'" + note->AsString() + "'").c_str());
  }
  example::Expect(select.RecordCount() == 3, "three events");
  select.First();
  example::Expect(select.FieldByName("note")->AsString() == "it's a leap day", "the quote came back as stored");
  select.Close();

  // A live query: Edit, set, Post, and the row on the server changes; the
  // rows are found by the primary key.
  TMySQLQuery live;
  live.SetDatabase(&Db);
  live.SQL()->SetText("SELECT id, title, held FROM event ORDER BY id");
  live.SetRequestLive(true);
  live.Open();
  example::Expect(live.Locate("id", Variant::FromInteger(2), {}), "event 2 is there");
  live.Edit();
  live.FieldByName("title")->SetAsString("Review, moved");
  live.FieldByName("held")->SetAsDateTime(EncodeDate(2024, 4, 2));
  live.Post();
  live.Close();
  bool found = false;
  const String now = Db.SelectString("SELECT CONCAT(title, ' on ', held) FROM event WHERE id = 2", found, 0);
  std::printf("Posted; the server has: %s\n", now.c_str());
  example::Expect(found && now == "Review, moved on 2024-04-02", "the posted edit");
}

}  // namespace

int main() { return example::Run("Query: parameters, read loop, live edit", Query); }
