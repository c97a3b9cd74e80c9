// The direct query, TTarnDirectQuery: a light read-only query for reports
// and look-ups. It keeps the whole result and reads values by column name
// or number, without fields or record buffers, and the result stays
// readable after the connection closes.
#include <cstdio>

#include "ExampleServer.h"
#include "services/TarnDirectQuery.h"

using namespace tarn;

namespace {

void DirectQuery(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_direct");
  Db.Execute("CREATE TABLE city (name VARCHAR(30) PRIMARY KEY, country CHAR(2) NOT NULL, people INT)");
  Db.Execute("INSERT INTO city VALUES ('Lisboa', 'PT', 545000), ('Porto', 'PT', 232000), "
             "('Zürich', 'CH', 421000), ('Atlantis', 'XX', NULL)");

  TTarnDirectQuery q;
  q.SetDatabase(&Db);
  q.SQL()->SetText("SELECT name, country, people FROM city ORDER BY name");
  q.Open();
  std::printf("%lld rows of %d columns:", static_cast<long long>(q.RecordCount()), q.FieldsCount());
  for (Integer c = 0; c < q.FieldsCount(); ++c) std::printf(" %s", q.GetFieldName(c).c_str());
  std::printf("\n");
  // Column numbers start at 0; a NULL reads as empty text, so ask for it.
  const Integer people = q.FieldIndexByName("people");
  for (q.First(); !q.Eof(); q.Next())
    std::printf("  row %lld: %-9s %s %s\n", static_cast<long long>(q.RecNo()),
                q.FieldValueByFieldName("name").c_str(), q.GetFieldValue(1).c_str(),
                q.FieldIsNull(people) ? "(unknown)" : q.GetFieldValue(people).c_str());
  example::Expect(q.RecordCount() == 4, "four cities");

  // The stored result outlives the connection.
  Db.Disconnect();
  q.Last();
  std::printf("After disconnecting, the last row is still there: %s\n", q.GetFieldValue(0).c_str());
  example::Expect(q.GetFieldValue(0) == "Zürich", "the last city, its text whole");
  q.Close();
  Db.Connect();
  Db.SelectDB(schema.Name());

  // A statement that gives no rows is refused after it has run: a direct
  // query is for reading, Execute of the database for the rest.
  q.SQL()->SetText("SET @seen = 1");
  try {
    q.Open();
    example::Expect(false, "a SET is not a query");
  } catch (const ETarnDirectQueryException& e) {
    std::printf("Refused as a direct query: %s\n", e.what());
  }
}

}  // namespace

int main() { return example::Run("Direct query", DirectQuery); }
