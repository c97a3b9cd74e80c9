#pragma once
// What the dataset components' server tests share: a database component in
// the suite's schema, SQL through the server's own client (another session),
// and queries opened over it.
//
//   class MyTest : public tarn_test::DatasetServerFixture {};
//   TEST_F(MyTest, X) { Sql("CREATE TABLE t ..."); auto* q = Live("SELECT * FROM t"); ... }
//
// SetUp makes Db (the main account, not yet connected); TearDown frees the
// queries made here, last made first, then Db. A fixture that overrides
// SetUp calls DatasetServerFixture::SetUp() first and returns when it
// skipped or failed; one that overrides TearDown frees its own components
// first and then calls DatasetServerFixture::TearDown().
#include <memory>
#include <string>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "tests/support/ServerEnv.h"

namespace tarn_test {

class DatasetServerFixture : public SchemaFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Text in the suite's schema through the server's own client, as UTF-8 and
  // with lock waits of 2 s; its rows, one line each, tab-separated, without
  // the last line end. A failure is a test failure naming the text.
  static std::string Sql(const std::string& Text);

  // A query over Text on Db, not open.
  tarn::TMySQLQuery* NewQuery(const tarn::String& Text);
  // The same, opened.
  tarn::TMySQLQuery* Open(const tarn::String& Text);
  // The same with RequestLive, opened: a query that writes its table.
  tarn::TMySQLQuery* Live(const tarn::String& Text);

  // Bytes as upper-case hexadecimal digits, as the server's HEX() gives them.
  static std::string Hex(const std::string& Bytes);

  std::unique_ptr<tarn::TMySQLDatabase> Db;
  std::vector<std::unique_ptr<tarn::TMySQLQuery>> Queries;
};

}  // namespace tarn_test
