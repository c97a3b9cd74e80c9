// The query component without a server: comment processing, parameters made
// from the SQL text, the form-file properties "ParamData" and "Data", and
// the errors of a query without a database, and SortFieldNames in a form.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"

namespace tarn {
namespace {

using P = TMySQLQueryProcessComments;

TEST(PatchQuery, CommentsOutsideQuotesGo) {
  struct Case { const char* in; P with; const char* out; };
  const P dflt{qpcMinusMinus, qpcSlashAsterisk};
  const Case cases[] = {
      // The first plain block comment goes with its markers, the blanks stay.
      {"SELECT a /* x */ FROM t", dflt, "SELECT a  FROM t"},
      {"SELECT /* one */ a /* two */ FROM t", dflt, "SELECT  a /* two */ FROM t"},
      {"SELECT /*!50000 SQL_NO_CACHE */ a FROM t", dflt, "SELECT /*!50000 SQL_NO_CACHE */ a FROM t"},
      {"SELECT a /* not closed", dflt, "SELECT a /* not closed"},
      {"SELECT a -- note\nFROM t -- more", dflt, "SELECT a \nFROM t"},
      {"SELECT a # note\nFROM t", dflt, "SELECT a # note\nFROM t"},
      {"SELECT a # note\nFROM t", P{qpcSharp}, "SELECT a \nFROM t"},
      {"SELECT 5--1", dflt, "SELECT 5--1"},  // no blank after the dashes
      {"SELECT a --\tnote\nFROM t --\x01more", dflt, "SELECT a \nFROM t"},  // a tab or control character will do
      // Both forms of versioned comment are SQL the server runs.
      {"SELECT /*M!100100 STRAIGHT_JOIN */ a /* b */ FROM t", dflt,
       "SELECT /*M!100100 STRAIGHT_JOIN */ a /* b */ FROM t"},
      {"SELECT /*!50000 1 -- x */ FROM t -- y", dflt, "SELECT /*!50000 1 -- x */ FROM t"},
      // Inside quotes and back-quotes nothing is a comment.
      {"INSERT INTO t VALUES ('a -- b', \"c /* d */\", 'it''s # x')", P{qpcMinusMinus, qpcSharp, qpcSlashAsterisk},
       "INSERT INTO t VALUES ('a -- b', \"c /* d */\", 'it''s # x')"},
      {"SELECT 'x\\' -- y' /* z */ FROM `a -- b`", dflt, "SELECT 'x\\' -- y'  FROM `a -- b`"},
      {"SELECT 1 -- it's\n/* gone */ , 2", dflt, "SELECT 1 \n , 2"},
      // Lines are joined with "\n" and the whole is trimmed, also without
      // any comment processing.
      {"  \r\n SELECT a\r\nFROM t \t\n", P{}, "SELECT a\nFROM t"},
      {"-- only a comment", dflt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_PatchQuery(c.in, c.with), c.out) << c.in;
}

TEST(QueryParams, MadeFromTheTextAndKeptByName) {
  TMySQLQuery q;
  q.SQL()->SetText("SELECT * FROM t WHERE a = :a AND b = :b -- :c\nAND d = ':d'");
  ASSERT_EQ(q.GetParamsCount(), 2);
  EXPECT_EQ(q.Params()->Items(0)->Name(), "a");
  EXPECT_EQ(q.Params()->Items(1)->Name(), "b");
  EXPECT_EQ(q.Text(), "SELECT * FROM t WHERE a = ? AND b = ? \nAND d = ':d'");
  q.ParamByName("a")->SetAsInteger(7);
  q.ParamByName("b")->SetAsString("x");
  // A new text keeps the values of the names that stay.
  q.SQL()->SetText("SELECT * FROM t WHERE b = :b AND e = :e");
  ASSERT_EQ(q.GetParamsCount(), 2);
  EXPECT_EQ(q.ParamByName("b")->AsString(), "x");
  EXPECT_TRUE(q.ParamByName("e")->IsNull());
  EXPECT_EQ(q.Params()->FindParam("a"), nullptr);
  // Without ParamCheck the list stays and the text keeps its markers.
  q.SetParamCheck(false);
  q.SQL()->SetText("SELECT :z");
  EXPECT_EQ(q.GetParamsCount(), 2);
  EXPECT_EQ(q.Text(), "SELECT :z");
  EXPECT_THROW(q.ParamByName("z"), EDatabaseError);
}

TEST(QueryErrors, WithoutADatabaseNothingRuns) {
  TMySQLQuery q;
  q.SetName("Q1");
  q.SQL()->SetText("SELECT 1");
  try {
    q.Open();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "(Q1) property Database is not set!");
  }
  try {
    q.ExecSQL();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "(Q1) property Database is not set!");
  }
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.RowsAffected(), -1);
}

class TUnitForm : public TComponent {
 public:
  using TComponent::TComponent;
};

void RegisterUnitForm() {
  static const bool registered = [] {
    RegisterClass<TUnitForm>("TComponent");
    return true;
  }();
  (void)registered;
}

TEST(QueryStreaming, ParamDataOnlyWithParametersAndDataPassesThrough) {
  RegisterUnitForm();
  TUnitForm form(nullptr);
  form.SetName("F");
  auto* q = new TMySQLQuery(&form);
  q->SetName("Q");
  q->SQL()->SetText("SELECT 1");
  String text = WriteComponentToText(&form);
  EXPECT_EQ(text.find("ParamData"), String::npos) << text;
  EXPECT_EQ(text.find("Data ="), String::npos) << text;

  q->SQL()->SetText("SELECT :p, :q");
  q->ParamByName("p")->SetAsInteger(5);
  q->SetProcessComments({qpcSharp});
  q->SetMultiResultsetNo(2);
  text = WriteComponentToText(&form);
  EXPECT_NE(text.find("ParamData = <"), String::npos) << text;
  EXPECT_NE(text.find("ProcessComments = [qpcSharp]"), String::npos) << text;
  EXPECT_NE(text.find("MultiResultsetNo = 2"), String::npos) << text;

  // A "Data" block read from a form is written back byte for byte.
  const String withData = text.substr(0, text.find("  end\nend")) + "    Data = {00FF10}\n  end\nend\n";
  std::unique_ptr<TComponent> back(CreateComponentFromText(withData, nullptr));
  auto* q2 = dynamic_cast<TMySQLQuery*>(back->FindComponent("Q"));
  ASSERT_NE(q2, nullptr);
  EXPECT_TRUE(q2->HasSQLBinary());
  EXPECT_EQ(q2->SQLBinary(), (TBytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(q2->GetParamsCount(), 2);
  EXPECT_EQ(q2->ParamByName("p")->AsInteger(), 5);
  EXPECT_EQ(q2->ParamByName("p")->DataType(), ftInteger);
  EXPECT_EQ(q2->Text(), "SELECT ?, ?");
  EXPECT_EQ(q2->ProcessComments(), P{qpcSharp});
  EXPECT_EQ(q2->MultiResultsetNo(), 2);
  // Written again, and read from that, the block is the same.
  const String again = WriteComponentToText(back.get());
  EXPECT_NE(again.find("Data = {"), String::npos) << again;
  std::unique_ptr<TComponent> third(CreateComponentFromText(again, nullptr));
  EXPECT_EQ(dynamic_cast<TMySQLQuery*>(third->FindComponent("Q"))->SQLBinary(), (TBytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(WriteComponentToText(third.get()), again);
  // A change of the text outside reading drops the block.
  q2->SQL()->SetText("SELECT 2");
  EXPECT_FALSE(q2->HasSQLBinary());
}

TEST(QueryStreaming, SortFieldNamesIsWrittenWhenSetAndReadBack) {
  RegisterUnitForm();
  TUnitForm form(nullptr);
  form.SetName("F");
  auto* q = new TMySQLQuery(&form);
  q->SetName("Q");
  EXPECT_EQ(WriteComponentToText(&form).find("SortFieldNames"), String::npos);
  q->SetSortFieldNames("name DESC, id");
  const String text = WriteComponentToText(&form);
  EXPECT_NE(text.find("SortFieldNames = 'name DESC, id'"), String::npos) << text;
  std::unique_ptr<TComponent> back(CreateComponentFromText(text, nullptr));
  auto* q2 = dynamic_cast<TMySQLQuery*>(back->FindComponent("Q"));
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->SortFieldNames(), "name DESC, id");
}

}  // namespace
}  // namespace tarn
