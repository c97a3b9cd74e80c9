// The design-time dialogs in real windows, against the server that
// scripts/demo.sh starts (TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER,
// TARN_TEST_PASSWORD, and TARN_TEST_CA for a verified TLS connection):
//
//   tarn_design_dialogs --dialog fieldlinks|sqledit|updatesql [--screenshot FILE]
//
// A schema of the example's own holds a customers and an orders table. The
// field link designer joins orders to customers, the SQL editor edits a
// SELECT over the schema's tables, the update-SQL editor writes the
// statements of a query over orders. With --screenshot the dialog is shown
// without waiting for anyone, its window saved as a PNG file, and the
// program exits.
#include <QApplication>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "datasets/TarnDbTables.h"
#include "design/TarnFldLinks.h"
#include "design/TarnQueryEdit.h"
#include "design/TarnUpdSqlEd.h"
#include "design/qt/DialogWindow.h"
#include "framework/db/DataSource.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/Designer.h"

namespace {

using namespace tarn;

constexpr const char* kUsage = "usage: tarn_design_dialogs --dialog fieldlinks|sqledit|updatesql [--screenshot FILE]\n";

// The link property of a table as a concrete editor gives it: the detail's
// own index definitions, index choice and master fields.
class TTableLinkProperty : public TmySQLFieldLinkProperty {
 public:
  TTableLinkProperty(IDesigner* ADesigner, TMySQLTable* ATable, const TPropInfo* AInfo)
      : TmySQLFieldLinkProperty(ADesigner, {ATable}, AInfo, ATable), FTable(ATable) {}
  bool GetIndexBased() override { return true; }
  TIndexDefs* GetIndexDefs() override { return FTable->IndexDefs(); }
  String GetIndexFieldNames() override { return FTable->IndexFieldNames(); }
  String GetIndexName() override { return FTable->IndexName(); }
  void SetIndexFieldNames(const String& Value) override { FTable->SetIndexFieldNames(Value); }
  void SetIndexName(const String& Value) override { FTable->SetIndexName(Value); }
  String GetMasterFields() override { return FTable->MasterFields(); }
  void SetMasterFields(const String& Value) override { FTable->SetMasterFields(Value); }
  void GetFieldNamesForIndex(TStrings* List) override {
    TIndexDefs* defs = FTable->IndexDefs();
    Integer at = defs->IndexOf(FTable->IndexName());
    if (at < 0) return;
    const String f = defs->Items(at)->Fields();
    size_t b = 0;
    for (size_t i = 0; i <= f.size(); ++i)
      if (i == f.size() || f[i] == ';') {
        List->Add(f.substr(b, i - b));
        b = i + 1;
      }
  }

 private:
  TMySQLTable* FTable;
};

// A schema of this process's own, so that runs side by side keep apart.
String SchemaName() { return "tarn_design_demo_" + std::to_string(static_cast<long>(getpid())); }

void MakeSchema(TMySQLDatabase& Db) {
  Db.Execute("CREATE DATABASE IF NOT EXISTS " + SchemaName());
  Db.SelectDB(SchemaName());
  Db.Execute("CREATE OR REPLACE TABLE customers (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, city VARCHAR(40))");
  Db.Execute("CREATE OR REPLACE TABLE orders (id INT PRIMARY KEY, customer_id INT NOT NULL, item VARCHAR(40), "
             "qty INT, KEY by_customer (customer_id, id))");
}

// Runs one dialog; prints what OK gave.
int RunDialog(const std::string& Name, TMySQLDatabase& Db) {
  TComponent form(nullptr);
  form.SetName("DemoForm");
  if (Name == "sqledit") {
    String sql = "SELECT * FROM orders";
    auto tables = [&Db](TStrings* List, bool) { Db.GetTableNames("", List); };
    auto fields = [&Db](const String& Table, TStrings* List, bool) { Db.GetFieldNames(Table, List); };
    if (EditSQL(sql, "orders", fields, tables)) std::printf("%s\n", sql.c_str());
    return 0;
  }
  if (Name == "updatesql") {
    auto* query = new TMySQLQuery(&form);
    query->SetName("OrdersQuery");
    query->SetDatabase(&Db);
    query->SQL()->SetText("SELECT * FROM orders");
    auto* update = new TMySQLUpdateSQL(&form);
    update->SetName("OrdersUpdate");
    query->SetUpdateObject(update);
    if (EditMySQLUpdateSQL(update))
      for (Integer k = mukModify; k <= mukRefreshRecord; ++k)
        std::printf("%s\n", update->GetSQL(static_cast<TMySQLUpdateKind>(k))->Text().c_str());
    return 0;
  }
  if (Name == "fieldlinks") {
    auto* customers = new TMySQLTable(&form);
    customers->SetName("Customers");
    customers->SetDatabase(&Db);
    customers->SetTableName("customers");
    auto* source = new TDataSource(&form);
    source->SetName("CustomersSource");
    source->SetDataSet(customers);
    auto* orders = new TMySQLTable(&form);
    orders->SetName("Orders");
    orders->SetDatabase(&Db);
    orders->SetTableName("orders");
    orders->SetMasterSource(source);
    TFormDesigner designer(&form);
    TPropInfo info;
    info.Name = "MasterFields";
    info.Kind = pkString;
    TTableLinkProperty property(&designer, orders, &info);
    if (EditMasterFields(orders, &property))
      std::printf("IndexName=%s MasterFields=%s\n", orders->IndexName().c_str(), orders->MasterFields().c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dialog, screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dialog") == 0 && i + 1 < argc) dialog = argv[++i];
    else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (dialog != "fieldlinks" && dialog != "sqledit" && dialog != "updatesql") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* host = std::getenv("TARN_TEST_HOST");
  const char* port = std::getenv("TARN_TEST_PORT");
  const char* user = std::getenv("TARN_TEST_USER");
  const char* password = std::getenv("TARN_TEST_PASSWORD");
  if (!host || !port || !user || !password) {
    std::fprintf(stderr, "no server: TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER and TARN_TEST_PASSWORD are not set; "
                         "`bash scripts/test-server.sh start` and `eval \"$(bash scripts/test-server.sh env)\"` give one\n");
    return 1;
  }

  QApplication app(argc, argv);
  TWindowUIServices services;
  bool saved = false;
  if (!screenshot.empty()) {
    // Shown, drawn and saved; the run answers Cancel at once.
    services.RunModalHook = [&](TDialogModel& Dialog) {
      TDialogWindow window(Dialog);
      window.show();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      saved = window.grab().save(QString::fromStdString(screenshot), "PNG");
      return mrCancel;
    };
  }
  TUIServicesScope scope(services);
  try {
    TMySQLDatabase db;
    db.SetHost(host);
    db.SetServerPort(static_cast<Cardinal>(std::atoi(port)));
    db.SetUserName(user);
    db.SetUserPassword(password);
    db.SetConnectionTimeout(10);
    if (const char* ca = std::getenv("TARN_TEST_CA")) {
      db.SSLProperties()->SetSSLCACert(ca);
      TConnectOptions options = db.ConnectOptions();
      options.Include(coSSL);
      db.SetConnectOptions(options);
    }
    db.Connect();
    MakeSchema(db);
    int rc = RunDialog(dialog, db);
    db.Execute("DROP DATABASE " + SchemaName());
    db.Disconnect();
    if (rc != 0) return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  if (!screenshot.empty() && !saved) {
    std::fprintf(stderr, "error: the window was not saved to %s\n", screenshot.c_str());
    return 1;
  }
  return 0;
}
