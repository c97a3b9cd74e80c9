// The direct query without a server: its checks before anything runs, its
// link to the database and the designer's choice of database.
#include <gtest/gtest.h>

#include <functional>

#include "datasets/TarnDbTables.h"
#include "services/TarnDirectQuery.h"

using namespace tarn;

namespace {

void ExpectMessage(const std::function<void()>& F, const char* Text) {
  try {
    F();
    ADD_FAILURE() << "no exception, expected: " << Text;
  } catch (const ETarnDirectQueryException& e) {
    EXPECT_STREQ(e.what(), Text);
  }
}

TEST(TarnDirectQuery, ChecksBeforeRunning) {
  TTarnDirectQuery q;
  q.SetName("Q1");
  EXPECT_FALSE(q.Active());
  ExpectMessage([&] { q.Open(); }, "(Q1) property Database is not set!");
  ExpectMessage([&] { q.SetActive(true); }, "(Q1) property Database is not set!");
  const char* closed = "Cannot perform this operation on a closed dataset(Q1)";
  ExpectMessage([&] { q.First(); }, closed);
  ExpectMessage([&] { q.MoveBy(1); }, closed);
  ExpectMessage([&] { (void)q.RecNo(); }, closed);
  ExpectMessage([&] { q.SetRecNo(0); }, closed);
  ExpectMessage([&] { (void)q.RecordCount(); }, closed);
  ExpectMessage([&] { (void)q.IsEmpty(); }, closed);
  ExpectMessage([&] { (void)q.Eof(); }, closed);
  ExpectMessage([&] { (void)q.FieldsCount(); }, closed);
  ExpectMessage([&] { (void)q.FieldIndexByName("a"); }, closed);
  ExpectMessage([&] { (void)q.GetFieldName(0); }, closed);
  ExpectMessage([&] { (void)q.GetFieldValue(0); }, closed);
  ExpectMessage([&] { (void)q.FieldIsNull("a"); }, closed);
  // Closing a closed query is no error.
  q.Close();
  q.SetActive(false);
}

TEST(TarnDirectQuery, TheDatabaseCanBeSetAndCleared) {
  TMySQLDatabase db;
  TTarnDirectQuery q;
  q.SetDatabase(&db);
  EXPECT_EQ(q.Database(), &db);
  q.SetDatabase(nullptr);
  EXPECT_EQ(q.Database(), nullptr);
}

TEST(TarnDirectQuery, AFreedDatabaseDetachesItsQueries) {
  auto* db = new TMySQLDatabase;
  TTarnDirectQuery q1, q2;
  q1.SetDatabase(db);
  q2.SetDatabase(db);
  // Setting the same database again keeps one registration.
  q2.SetDatabase(db);
  FreeComponent(db);
  EXPECT_EQ(q1.Database(), nullptr);
  EXPECT_EQ(q2.Database(), nullptr);
}

TEST(TarnDirectQuery, AQueryFreedFirstLeavesTheDatabase) {
  auto* db = new TMySQLDatabase;
  TTarnDirectQuery kept;
  kept.SetDatabase(db);
  {
    TTarnDirectQuery gone;
    gone.SetDatabase(db);
  }
  // Freeing the database reaches only the query still there.
  FreeComponent(db);
  EXPECT_EQ(kept.Database(), nullptr);
}

TEST(TarnDirectQuery, TheDesignerBindsToTheLastDatabaseOfTheSameOwner) {
  TComponent form;
  form.SetDesigning(true);
  TComponent other;
  auto* a = new TMySQLDatabase(&form);
  auto* b = new TMySQLDatabase(&form);
  auto* foreign = new TMySQLDatabase(&other);
  auto* q = new TTarnDirectQuery(&form);
  EXPECT_EQ(q->Database(), b);
  // At run time nothing is chosen.
  TTarnDirectQuery plain(&other);
  EXPECT_EQ(plain.Database(), nullptr);
  // An owner without databases of its own takes the last of the list.
  TComponent form2;
  form2.SetDesigning(true);
  auto* q2 = new TTarnDirectQuery(&form2);
  EXPECT_EQ(q2->Database(), foreign);
  FreeComponent(q2);
  FreeComponent(q);
  FreeComponent(foreign);
  FreeComponent(a);
  FreeComponent(b);
}

}  // namespace
