// The update-SQL editor without a server: the generator's text, the SQL
// parser, and the form's state with no dataset or an unconnected query.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"
#include "design/TarnUpdSqlEd.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;
using V = std::vector<String>;

namespace {
// The false third member marks the name as not quoted, so t stays bare in the generated text even
// where field names are quoted.
TTableNameRef Plain(const String& Name) { return TTableNameRef{Name, {Name}, false}; }
}  // namespace

TEST(UpdateSQLGenerator, PlainStatements) {
  auto t = GenerateUpdateSQL(Plain("t"), false, {"id"}, {"a", "b"});
  // The where clause binds :OLD_id, which keeps a key's old value apart from the new values bound
  // in the set list. Delete and refresh bind the plain :id instead.
  EXPECT_EQ(t[mukModify], (V{"update t", "set", "  a = :a,", "  b = :b", "where", "  id = :OLD_id"}));
  EXPECT_EQ(t[mukInsert], (V{"insert into t", "  (a, b)", "values", "  (:a, :b)"}));
  EXPECT_EQ(t[mukDelete], (V{"delete from t", "where", "  id = :id"}));
  EXPECT_EQ(t[mukRefreshRecord], (V{"select * from t", "where", "  id = :id"}));

  auto two = GenerateUpdateSQL(Plain("t"), false, {"k1", "k2"}, {"a"});
  EXPECT_EQ(two[mukModify], (V{"update t", "set", "  a = :a", "where", "  k1 = :OLD_k1 and", "  k2 = :OLD_k2"}));
  EXPECT_EQ(two[mukDelete], (V{"delete from t", "where", "  k1 = :k1 and", "  k2 = :k2"}));
}

TEST(UpdateSQLGenerator, QuotedNamesAreBackQuotedPartByPart) {
  // With quoting on, a field is written with its table in front and its parameter name goes in
  // double quotes, so a name with a space still works: c d below becomes :"c d".
  auto t = GenerateUpdateSQL(Plain("t"), true, {"id"}, {"a"});
  EXPECT_EQ(t[mukModify], (V{"update t", "set", "  t.`a` = :\"a\"", "where", "  t.`id` = :\"OLD_id\""}));
  EXPECT_EQ(t[mukInsert], (V{"insert into t", "  (t.`a`)", "values", "  (:\"a\")"}));
  EXPECT_EQ(t[mukDelete], (V{"delete from t", "where", "  t.`id` = :\"id\""}));

  // Each part of the table name is quoted by itself and an inner backquote is doubled, so my `t
  // turns into `my ``t`. Parameter names, being in double quotes, keep the single backquote.
  TTableNameRef odd{"db.my `t", {"db", "my `t"}, true};
  auto q = GenerateUpdateSQL(odd, true, {"we`ird id"}, {"c d"});
  EXPECT_EQ(q[mukModify], (V{"update `db`.`my ``t`", "set", "  `db`.`my ``t`.`c d` = :\"c d\"", "where",
                             "  `db`.`my ``t`.`we``ird id` = :\"OLD_we`ird id\""}));
  EXPECT_EQ(q[mukRefreshRecord][0], "select * from `db`.`my ``t`");
  // A quoted table with plain field names: only the table is quoted.
  auto p = GenerateUpdateSQL(odd, false, {"id"}, {"c"});
  EXPECT_EQ(p[mukDelete], (V{"delete from `db`.`my ``t`", "where", "  id = :id"}));
}

TEST(UpdateSQLGenerator, InsertListsWrapAfterSeventyCharacters) {
  V nine;
  // Names have ten characters. The opening "  (" and five names with ", " come to 3 + 5 * 12 = 63,
  // so a sixth joins the line; that takes it past 70 and the seventh starts the next one. With a
  // colon on each value the sum is 3 + 5 * 13 = 68, hence the same break.
  for (int i = 1; i <= 9; ++i) nine.push_back("abcdefgh0" + std::to_string(i));
  auto t = GenerateUpdateSQL(Plain("t"), false, {"abcdefgh01"}, nine);
  EXPECT_EQ(t[mukInsert],
            (V{"insert into t",
               "  (abcdefgh01, abcdefgh02, abcdefgh03, abcdefgh04, abcdefgh05, abcdefgh06,",
               "   abcdefgh07, abcdefgh08, abcdefgh09)",
               "values",
               "  (:abcdefgh01, :abcdefgh02, :abcdefgh03, :abcdefgh04, :abcdefgh05, :abcdefgh06,",
               "   :abcdefgh07, :abcdefgh08, :abcdefgh09)"}));

  // Exactly 70 characters do not break; the measure is in code points, not bytes.
  String wide;
  // Each character takes two bytes in UTF-8. The opening, 65 characters and ", " make 3 + 65 + 2 =
  // 70 code points, so y still joins the line and z goes to the next. Counted in bytes, the line
  // would be past 70 before y.
  for (int i = 0; i < 65; ++i) wide += "\xC3\xA4";
  auto w = GenerateUpdateSQL(Plain("t"), false, {"y"}, {wide, "y", "z"});
  EXPECT_EQ(w[mukInsert][1], "  (" + wide + ", y,");
  EXPECT_EQ(w[mukInsert][2], "   z)");
  // The last entry never starts a line of its own.
  auto l = GenerateUpdateSQL(Plain("t"), false, {"y"}, {String(80, 'x'), "y"});
  EXPECT_EQ(l[mukInsert][1], "  (" + String(80, 'x') + ",");
  EXPECT_EQ(l[mukInsert][2], "   y)");
}

TEST(UpdateSQLGenerator, NeedsAKeyAndAField) {
  for (auto [keys, fields] : {std::pair<V, V>{{}, {"a"}}, {{"id"}, {}}, {{}, {}}}) {
    try {
      GenerateUpdateSQL(Plain("t"), false, keys, fields);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Must select at least one key field and one update field");
    }
  }
}

TEST(SQLParser, TokenKinds) {
  // The token text comes without its quotes, and a doubled backquote becomes one: `q``t`.`u` reads
  // as the single symbol q`t.u. The colon of ':p' is dropped too.
  TSQLParser p("a.b. x1 , = ( ) -12.5e-3 ; `q``t`.`u` \"dq\" ':p'");
  std::vector<std::pair<TSQLParserToken, String>> got;
  // The parser stands on its first token once constructed, so the loop begins with Token();
  // beginning with NextToken() would lose a.b. from the list.
  for (TSQLParserToken k = p.Token(); k != ptEnd; k = p.NextToken()) got.emplace_back(k, p.TokenText());
  std::vector<std::pair<TSQLParserToken, String>> want = {
      {ptQualifiedSymbol, "a.b."}, {ptSymbol, "x1"},    {ptComma, ","},      {ptEQ, "="},
      {ptLParen, "("},             {ptRParen, ")"},     {ptNumber, "-12.5e-3"}, {ptOther, ";"},
      {ptSymbol, "q`t.u"},         {ptSymbol, "dq"},    {ptSymbol, "p"}};
  EXPECT_EQ(got, want);
  // Past the end it stays at the end.
  EXPECT_EQ(p.NextToken(), ptEnd);
  EXPECT_EQ(p.NextToken(), ptEnd);
  p.Reset();
  EXPECT_EQ(p.TokenText(), "a.b.");
}

TEST(SQLParser, SelectTableNames) {
  struct Case {
    const char* sql;
    std::vector<TTableNameRef> tables;
  };
  const Case cases[] = {
      {"SELECT * FROM t", {{"t", {"t"}, false}}},
      {"select a, b from t1 x, `db`.`t 2` as y where a = 1", {{"t1", {"t1"}, false}, {"db.t 2", {"db", "t 2"}, true}}},
      {"SELECT * FROM \"Quoted\" , other", {{"Quoted", {"Quoted"}, true}, {"other", {"other"}, false}}},
      {"SELECT * FROM db.t", {{"db.t", {"db", "t"}, false}}},
      {"SELECT * FROM db.`my t`", {{"db.my t", {"db", "my t"}, true}}},
      {"SELECT * FROM `we``ird`", {{"we`ird", {"we`ird"}, true}}},
      {"SELECT * FROM `unterminated", {{"unterminated", {"unterminated"}, true}}},
      {"SELECT * FROM a JOIN b ON a.id = b.id", {{"a", {"a"}, false}}},
      {"SELECT 1", {}},
      {"UPDATE t SET a = 1", {}},
      {"", {}},
      // Strings and comments as the SQL lexer reads them: a FROM inside one
      // names no table.
      {"SELECT 'it\\'s FROM x' FROM t", {{"t", {"t"}, false}}},
      {"SELECT a -- FROM x\nFROM t", {{"t", {"t"}, false}}},
      {"SELECT a /* it's FROM x */ FROM t # , u", {{"t", {"t"}, false}}},
      {"SELECT * FROM /*!50000 t */, u", {{"t", {"t"}, false}, {"u", {"u"}, false}}},
      {"SELECT * FROM \"a\"\"b\"", {{"a\"b", {"a\"b"}, true}}},
  };
  for (const auto& c : cases) {
    TSQLParser p(c.sql);
    auto got = p.GetSelectTableNames();
    // Ends the test on a count mismatch, since the loop below indexes c.tables with the positions
    // of got.
    ASSERT_EQ(got.size(), c.tables.size()) << c.sql;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, c.tables[i].Name) << c.sql;
      EXPECT_EQ(got[i].Parts, c.tables[i].Parts) << c.sql;
      EXPECT_EQ(got[i].Quoted, c.tables[i].Quoted) << c.sql;
    }
  }
}

TEST(SQLParser, UpdateTableSetAndWhereFields) {
  struct Case {
    const char* sql;
    String table;
    bool quoted;
    V set, where;
  };
  // A field is the last part of the name left of the equals sign: t.`a` = :"a" gives a. The commas
  // inside concat(d, ',') start no new assignment, so that set list is a, c. Parentheses round a
  // condition are passed over, and a delete gives empty results even though it has a where clause.
  const Case cases[] = {
      {"update t\nset\n  a = :a,\n  b = :b\nwhere\n  id = :OLD_id", "t", false, {"a", "b"}, {"id"}},
      {"update t\nset\n  t.`a` = :\"a\",\n  t.`b` = :\"b\"\nwhere\n  t.`id` = :\"OLD_id\" and\n  t.`k` = :\"OLD_k\"",
       "t", false, {"a", "b"}, {"id", "k"}},
      {"update `db`.`my t` set `db`.`my t`.`c` = :\"c\" where (`db`.`my t`.`id` = :\"OLD_id\")", "db.my t", true,
       {"c"}, {"id"}},
      {"update t set t.\"a\" = :\"a\" where t.\"id\" = :\"OLD_id\"", "t", false, {"a"}, {"id"}},
      {"UPDATE t SET a = b + 1, c = concat(d, ',') WHERE x = 1 AND (y = 2)", "t", false, {"a", "c"}, {"x", "y"}},
      {"delete from t where id = :id", "", false, {}, {}},
      {"update t", "t", false, {}, {}},
      {"", "", false, {}, {}},
      {"UPDATE t SET a = 'it\\'s, b = 1', c = 2 /* , d = 3 */ WHERE id = 1", "t", false, {"a", "c"}, {"id"}},
  };
  for (const auto& c : cases) {
    TSQLParser p(c.sql);
    // One parser serves all three calls, so each has to find its clause wherever the call before
    // left the token position.
    TTableNameRef t = p.GetUpdateTableName();
    EXPECT_EQ(t.Name, c.table) << c.sql;
    EXPECT_EQ(t.Quoted, c.quoted) << c.sql;
    EXPECT_EQ(p.GetUpdateFields(), c.set) << c.sql;
    EXPECT_EQ(p.GetWhereFields(), c.where) << c.sql;
  }
}

TEST(SQLParser, ReadsTheGeneratorsOwnOutputBack) {
  TTableNameRef odd{"my `t", {"my `t"}, true};
  for (bool quote : {false, true})
    for (const TTableNameRef& table : {Plain("t"), odd}) {
      auto t = GenerateUpdateSQL(table, quote, {"id", "k2"}, {"a", "b c"});
      String text;
      for (const auto& l : t[mukModify]) text += l + "\n";
      TSQLParser p(text);
      EXPECT_EQ(p.GetUpdateTableName().Name, table.Name) << text;
      EXPECT_EQ(p.GetWhereFields(), (V{"id", "k2"})) << text;
      // Without quoting, the field b c is written bare with its space and is not one name to the
      // parser, so the set list is compared for quoted output. The keys are plain words and must
      // come back in both modes.
      if (quote) {
        EXPECT_EQ(p.GetUpdateFields(), (V{"a", "b c"})) << text;
      }
    }
}

// ---- the form, without a server -------------------------------------------------------------

namespace {

// Members are built in declaration order, so Ui exists before Scope installs it. They are
// destroyed in reverse, so Owner goes while Ui is still the current service object.
struct EditorRun {
  EditorRun() : Scope(Ui) {
    Owner.SetName("Form1");
    Upd = new TMySQLUpdateSQL(&Owner);
    Upd->SetName("UpdateSQL1");
  }
  TUIServices Ui;
  TUIServicesScope Scope;
  TComponent Owner{nullptr};
  TMySQLUpdateSQL* Upd;
};

String Lines(TStrings* L) { return L->Text(); }

}  // namespace

TEST(UpdateSQLEditor, WithoutADatasetTheListsStayEmptyAndNoBoxIsShown) {
  EditorRun r;
  TStringList m;
  m.Add("update t set a = :a where id = :OLD_id");
  r.Upd->SetSQL(mukModify, &m);
  // The form's checks live in the hook and would be silently skipped if the editor ran no dialog;
  // this flag catches that.
  bool ran = false;
  r.Ui.RunModalHook = [&](TDialogModel& d) {
    ran = true;
    auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
    EXPECT_EQ(f.Caption(), "Form1.UpdateSQL1 (No dataset association)");
    EXPECT_EQ(f.Width(), 473);
    EXPECT_EQ(f.Height(), 298);
    EXPECT_EQ(f.HelpContext(), 27220);
    EXPECT_EQ(f.PageControl->ActivePageIndex(), 0);
    EXPECT_EQ(f.KeyFieldList->Count(), 0);
    EXPECT_EQ(f.UpdateFieldList->Count(), 0);
    // The modify text named t, which no dataset offers: the combo gets it.
    EXPECT_EQ(f.UpdateTableName->Texts(), (V{"t"}));
    EXPECT_FALSE(f.GenerateButton->Enabled());
    EXPECT_FALSE(f.PrimaryKeyButton->Enabled());
    EXPECT_FALSE(f.DefaultButton->Enabled());
    EXPECT_EQ(f.SQLMemo->Text(), "update t set a = :a where id = :OLD_id");
    // Neither click may raise or show a box: the first has no dataset to read, and the second goes
    // to a disabled button.
    f.GetTableFieldsButton->UserClick();
    f.PrimaryKeyButton->UserClick();
    EXPECT_EQ(f.KeyFieldList->Count(), 0);
    return mrCancel;
  };
  EXPECT_FALSE(EditMySQLUpdateSQL(r.Upd));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(r.Ui.CallsOf(ucMessage).empty());
  EXPECT_EQ(Lines(r.Upd->GetSQL(mukModify)), "update t set a = :a where id = :OLD_id\n");
}

TEST(UpdateSQLEditor, TextsAndCaptions) {
  TMySQLUpdateSQLEditForm f;
  auto cap = [&](const char* n) { return f.FindControl(n)->Caption(); };
  EXPECT_EQ(f.PageControl->Page(0).Caption, "Options");
  EXPECT_EQ(f.PageControl->Page(1).Caption, "SQL");
  // A form just built stands on the SQL page; run through EditMySQLUpdateSQL without a dataset, it
  // shows page 0, as the test above expects.
  EXPECT_EQ(f.PageControl->ActivePageIndex(), 1);
  EXPECT_EQ(cap("GroupBox1"), " SQL Generation ");
  EXPECT_EQ(f.FindControl("GroupBox1")->Kind(), ckGroupBox);
  EXPECT_EQ(cap("TableNameLabel"), "Table &Name:");
  EXPECT_EQ(cap("KeyFieldsLabel"), "&Key Fields:");
  EXPECT_EQ(cap("UpdateFieldsLabel"), "Update &Fields:");
  EXPECT_EQ(f.GenerateButton->Caption(), "&Generate SQL");
  EXPECT_EQ(f.PrimaryKeyButton->Caption(), "Select &Primary Keys");
  EXPECT_EQ(f.DefaultButton->Caption(), "&Dataset Defaults");
  EXPECT_EQ(f.GetTableFieldsButton->Caption(), "Get &Table Fields");
  EXPECT_EQ(f.QuoteFields->Caption(), "&Quote Field Names");
  EXPECT_EQ(cap("SQLLabel"), "S&QL Text:");
  EXPECT_EQ(f.StatementType->Caption(), "Statement Type");
  // The captions must keep the order of the muk values, because a value such as mukInsert is
  // passed to UserSelect as the item index.
  EXPECT_EQ(f.StatementType->Texts(), (V{"&Modify", "&Insert", "&Delete", "&Refresh Record"}));
  EXPECT_EQ(f.StatementType->Columns(), 4);
  EXPECT_EQ(f.StatementType->ItemIndex(), 0);
  EXPECT_EQ(f.FieldListPopup->ItemCaption(0), "&Select All");
  EXPECT_EQ(f.FieldListPopup->ItemCaption(1), "&Clear All");
  EXPECT_EQ(f.KeyFieldList->PopupMenu(), "FieldListPopup");
  EXPECT_TRUE(f.UpdateFieldList->MultiSelect());
  EXPECT_EQ(f.OkButton->Caption(), "&OK");
  EXPECT_EQ(f.CancelButton->Caption(), "Cancel");
  EXPECT_EQ(f.HelpButton->Caption(), "&Help");
}

TEST(UpdateSQLEditor, MemoEditsPerKindGoBackOnOkOnly) {
  for (bool ok : {true, false}) {
    EditorRun r;
    TStringList ins;
    ins.Add("insert into t (a) values (:a)");
    r.Upd->SetSQL(mukInsert, &ins);
    r.Ui.RunModalHook = [&](TDialogModel& d) {
      auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
      f.PageControl->UserSelectPage(1);
      f.SQLMemo->UserType("update t set a = :a");
      // Changing the kind puts the memo's text away under the kind being left and loads that of
      // the new one. The text typed before this belongs to Modify, the item selected at the start.
      f.StatementType->UserSelect(mukInsert);
      EXPECT_EQ(f.SQLMemo->Text(), "insert into t (a) values (:a)");
      f.SQLMemo->UserSetCaret(0, 6);
      f.SQLMemo->UserType("INSERT");
      f.StatementType->UserSelect(mukDelete);
      f.SQLMemo->UserType("delete from t where id = :id");
      // The shown text goes with OK without another switch.
      (ok ? f.OkButton : f.CancelButton)->UserClick();
      EXPECT_TRUE(f.Closed());
      // The editor takes the hook's return value as the modal result: mrOk writes the texts back
      // to the component, mrCancel leaves it as it was.
      return f.ModalResult();
    };
    EXPECT_EQ(EditMySQLUpdateSQL(r.Upd), ok);
    if (ok) {
      EXPECT_EQ(Lines(r.Upd->GetSQL(mukModify)), "update t set a = :a\n");
      EXPECT_EQ(Lines(r.Upd->GetSQL(mukInsert)), "INSERT into t (a) values (:a)\n");
      EXPECT_EQ(Lines(r.Upd->GetSQL(mukDelete)), "delete from t where id = :id\n");
    } else {
      EXPECT_EQ(r.Upd->GetSQL(mukModify)->Count(), 0);
      EXPECT_EQ(Lines(r.Upd->GetSQL(mukInsert)), "insert into t (a) values (:a)\n");
      EXPECT_EQ(r.Upd->GetSQL(mukDelete)->Count(), 0);
    }
    EXPECT_EQ(r.Upd->GetSQL(mukRefreshRecord)->Count(), 0);
  }
}

TEST(UpdateSQLEditor, OkAfterChangedSettingsAsksAndClosesOnlyOnYes) {
  struct Case {
    TModalResult answer;
    bool closes;
  };
  for (auto c : {Case{mrYes, true}, Case{mrNo, false}, Case{mrCancel, false}}) {
    EditorRun r;
    r.Ui.MessageHook = [&](const String&, TMsgDlgType, TMsgDlgButtons) { return c.answer; };
    bool closed = false;
    r.Ui.RunModalHook = [&](TDialogModel& d) {
      auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
      f.OkButton->UserClick();  // nothing changed: closes without a question
      EXPECT_TRUE(f.Closed());
      // The first OK closed the form, and BeginModal opens it again. Otherwise Closed() would stay
      // true from that click, and the No and Cancel cases could not show that the form stays open.
      f.BeginModal();
      f.QuoteFields->UserToggle();
      EXPECT_TRUE(f.SettingsChangedFlag());
      f.OkButton->UserClick();
      closed = f.Closed();
      return closed ? f.ModalResult() : mrCancel;
    };
    EditMySQLUpdateSQL(r.Upd);
    EXPECT_EQ(closed, c.closes);
    auto boxes = r.Ui.CallsOf(ucMessage);
    // A single box in the whole run proves that the first OK, with nothing changed, asked no
    // question.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Update SQL statements not generated, exit anyway?");
    EXPECT_EQ(boxes[0].Buttons, (TMsgDlgButtons{mbYes, mbNo, mbCancel}));
  }
}

TEST(UpdateSQLEditor, EscapeInTheMemoCloses) {
  EditorRun r;
  TModalResult got = mrNone;
  r.Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
    f.SQLMemo->UserType("x");
    f.SQLMemo->UserKeyPress(kKeyEscape);
    // mrNone stands for a form that Escape left open, which makes the comparison with mrCancel
    // below fail.
    got = f.Closed() ? f.ModalResult() : mrNone;
    return got;
  };
  EXPECT_FALSE(EditMySQLUpdateSQL(r.Upd));
  EXPECT_EQ(got, mrCancel);
  EXPECT_EQ(r.Upd->GetSQL(mukModify)->Count(), 0);
}

TEST(UpdateSQLEditor, AnUnconnectedQueryOffersItsTablesAndReportsItsFields) {
  EditorRun r;
  auto* q = new TMySQLQuery(&r.Owner);
  q->SetName("Query1");
  q->SQL()->SetText("SELECT a.x, b.y FROM orders a, `order items` b WHERE a.id = b.id");
  q->SetUpdateObject(r.Upd);
  r.Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
    EXPECT_EQ(f.Caption(), "Form1.UpdateSQL1 (Form1.Query1)");
    EXPECT_EQ(f.UpdateTableName->Texts(), (V{"orders", "order items"}));
    EXPECT_FALSE(f.UpdateTableName->Flags(0));
    EXPECT_TRUE(f.UpdateTableName->Flags(1));
    EXPECT_EQ(f.UpdateTableName->Text(), "orders");
    // Two tables: the fields come from the table, which needs a database.
    EXPECT_EQ(f.KeyFieldList->Count(), 0);
    EXPECT_TRUE(f.GetTableFieldsButton->Enabled());
    EXPECT_TRUE(f.DefaultButton->Enabled());
    // The dataset's own fields cannot be read without a connection.
    f.DefaultButton->UserClick();
    // The button reports the failed read in an error box and the list stays empty; the exception
    // does not reach the hook.
    EXPECT_EQ(f.KeyFieldList->Count(), 0);
    // Generating with nothing selected names what is missing.
    f.GenerateSQL();
    // This return is not reached. GenerateSQL was called straight from the hook and not through a
    // button, so its exception is not turned into a box but leaves through EditMySQLUpdateSQL.
    // That is why one box is counted below, the one from the Dataset Defaults click.
    return mrCancel;
  };
  EXPECT_THROW(EditMySQLUpdateSQL(r.Upd), Exception);
  auto boxes = r.Ui.CallsOf(ucMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Unable to determine field names for Query1");
  EXPECT_EQ(boxes[0].DlgType, mtError);
  // The hourglass came back after every wait.
  EXPECT_EQ(r.Ui.Cursor(), crDefault);
  q->SetUpdateObject(nullptr);
}
