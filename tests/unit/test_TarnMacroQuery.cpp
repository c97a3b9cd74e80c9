// The macro query without a server: the macro scanner and the line
// expansion as tables of cases, the pattern and the inherited query text
// following each other, the macro character, the form file, and the end of
// a background run that never reaches a server (a mode the dataset cannot
// run, an error before any connection).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "framework/classes/Streaming.h"
#include "services/TarnMacroQuery.h"

using namespace tarn;

namespace {

using Names = std::vector<String>;
using Values = std::vector<std::pair<String, String>>;

Names NamesOf(const TParams& List) {
  Names r;
  for (Integer i = 0; i < List.Count(); ++i) r.push_back(List.Items(i)->Name());
  return r;
}

// The inherited query text, the one the server receives, without its last line break.
String Expanded(TTarnMacroQuery& Q) {
  String s = Q.TMySQLQuery::SQL()->Text();
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(MacroScanner, FindsNamesAndRewritesTheText) {
  struct Case {
    String Text;
    Names Found;
    String Rewritten;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE %cond ORDER BY %ord", {"cond", "ord"}, "SELECT * FROM t WHERE ? ORDER BY ?"},
      {"WHERE name = '%x'", {}, "WHERE name = '%x'"},
      {"WHERE name = \"%x\" AND %y", {"y"}, "WHERE name = \"%x\" AND ?"},
      {"100%% of %a", {"a"}, "100% of ?"},
      {"WHERE %'my macro' AND %\"other one\"", {"my macro", "other one"}, "WHERE ? AND ?"},
      {"%'' AND %b", {"b"}, "? AND ?"},
      {"SELECT %t.id FROM t", {"t"}, "SELECT ?.id FROM t"},
      {"f(%a,%b;%c)", {"a", "b", "c"}, "f(?,?;?)"},
      {"%a\r\n%b\n%c", {"a", "b", "c"}, "?\r\n?\n?"},
      {"%a %a", {"a", "a"}, "? ?"},
      {"x = '%a' AND %a", {"a"}, "x = '%a' AND ?"},
      {"SELECT 7 % 2, 9 %", {}, "SELECT 7 % 2, 9 %"},
      {"%a=1 AND %b", {"a=1", "b"}, "? AND ?"},
      {"WHERE a = 'it\\'s %x' AND %y", {"y"}, "WHERE a = 'it\\'s %x' AND ?"},
      {"%a -- %b\n%c /* %d */ %e", {"a", "c", "e"}, "? -- %b\n? /* %d */ ?"},
      // A quoted name ends at its own closing quote: the other quote and an
      // escaped one are part of it, and what follows is scanned on.
      {"%'a\"b' = 'x, y' AND %c", {"a\"b", "c"}, "? = 'x, y' AND ?"},
      {"%'it\\'s' AND %c", {"it\\'s", "c"}, "? AND ?"},
      // Quotes in comments and comment openers in strings open nothing.
      {"%a /* it's */ %b -- don't\n%c", {"a", "b", "c"}, "? /* it's */ ? -- don't\n?"},
      {"'--' %a \"/*\" %b '#' %c", {"a", "b", "c"}, "'--' ? \"/*\" ? '#' ?"},
      // A back-quote quotes nothing here, also inside a versioned comment.
      {"`%t.x` AND /*!50000 `%u.y` */ %v", {"t", "u", "v"}, "`?.x` AND /*!50000 `?.y` */ ?"},
  };
  for (const Case& c : cases) {
    TParams list;
    const String out = CreateQueryParams(&list, c.Text, true, '%', ".");
    EXPECT_EQ(out, c.Rewritten) << c.Text;
    EXPECT_EQ(NamesOf(list), c.Found) << c.Text;
    for (Integer i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Items(i)->DataType(), ftString);
      EXPECT_EQ(list.Items(i)->ParamType(), ptInput);
      EXPECT_EQ(list.Items(i)->AsString(), "0=0");
    }
  }
}

TEST(MacroScanner, PlainParametersAndAZeroSpecialCharacter) {
  TParams list;
  CreateQueryParams(&list, "WHERE %a AND %b", false, '%', ".");
  ASSERT_EQ(NamesOf(list), (Names{"a", "b"}));
  EXPECT_EQ(list.Items(0)->DataType(), ftUnknown);
  EXPECT_EQ(list.Items(0)->ParamType(), ptUnknown);
  EXPECT_TRUE(list.Items(0)->IsNull());

  TParams none;
  EXPECT_EQ(CreateQueryParams(&none, "WHERE %a", true, '\0', "."), "WHERE %a");
  EXPECT_EQ(none.Count(), 0);
  // Without a list only the rewritten text comes back.
  EXPECT_EQ(CreateQueryParams(nullptr, "#a.b", true, '#', "."), "?.b");
}

TEST(MacroExpansion, ReplacesEveryReferenceThatCounts) {
  struct Case {
    String Line;
    Values Macros;  // in list order
    String Expected;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE %cond ORDER BY %ord", {{"cond", "id > 5"}, {"ord", "name"}},
       "SELECT * FROM t WHERE id > 5 ORDER BY name"},
      {"WHERE %a", {{"a", "0=0"}}, "WHERE 0=0"},
      // A reference inside quotes is skipped and the search goes on.
      {"x = '%a' AND %a", {{"a", "v"}}, "x = '%a' AND v"},
      {"x = \"%a\" AND %a OR %a", {{"a", "v"}}, "x = \"%a\" AND v OR v"},
      // A macro whose name is the prefix of another: both expand.
      {"WHERE %ab AND %a", {{"ab", "1"}, {"a", "2"}}, "WHERE 1 AND 2"},
      {"WHERE %a AND %ab", {{"a", "2"}, {"ab", "1"}}, "WHERE 2 AND 1"},
      {"WHERE %ab AND %a", {{"a", "2"}}, "WHERE %ab AND 2"},
      // '.', ',', ';', ')', CR, LF and the end of the line end a reference.
      {"SELECT %t.id, %t,%t;(%t)%t", {{"t", "x"}}, "SELECT x.id, x,x;(x)x"},
      {"%t\r", {{"t", "x"}}, "x\r"},
      // A doubled macro character is literal, the reference behind it not.
      {"100%% of %a", {{"a", "v"}}, "100%% of v"},
      {"%%a AND %a", {{"a", "v"}}, "%%a AND v"},
      {"%%%a", {{"a", "v"}}, "%%v"},
      // Values holding the macro character, or the macro itself: replaced once.
      {"WHERE %a", {{"a", "name LIKE 'a%'"}}, "WHERE name LIKE 'a%'"},
      {"WHERE %a AND %a", {{"a", "%a"}}, "WHERE %a AND %a"},
      {"WHERE %a", {{"a", "%b"}, {"b", "1"}}, "WHERE %b"},
      {"WHERE %b", {{"a", "1"}, {"b", "%a"}}, "WHERE 1"},
      // Two macros of one name: the last one's value everywhere.
      {"%c AND %c", {{"c", "first"}, {"c", "last"}}, "last AND last"},
      // Case-sensitive names; quoted references.
      {"%A AND %a", {{"a", "v"}}, "%A AND v"},
      {"WHERE %'my macro' AND %\"my macro\"", {{"my macro", "v"}}, "WHERE v AND v"},
      // A value with an odd count of quotes hides what follows it on the line.
      {"%a AND %b", {{"b", "v"}, {"a", "it's"}}, "it's AND %b"},
      // Strings and comments of the pattern are read as SQL reads them: a
      // quote inside another kind of quotes or escaped hides nothing.
      {"name = \"it's\" AND %c", {{"c", "v"}}, "name = \"it's\" AND v"},
      {"x = 'it\\'s' AND %a", {{"a", "v"}}, "x = 'it\\'s' AND v"},
      {"%a -- %a", {{"a", "v"}}, "v -- %a"},
      {"%a /* %a */ %a # %a", {{"a", "v"}}, "v /* %a */ v # %a"},
      {"/*!50000 %a */", {{"a", "v"}}, "/*!50000 v */"},
      {"/*!50000 `%a.x` */ '*/ %a' %a", {{"a", "v"}}, "/*!50000 `v.x` */ '*/ %a' v"},
      {"'--' %a \"/*\" %a /* it's */ %a", {{"a", "v"}}, "'--' v \"/*\" v /* it's */ v"},
      {"x = 'it\\'s %a' AND \"a\\\"%a\" AND %a", {{"a", "v"}}, "x = 'it\\'s %a' AND \"a\\\"%a\" AND v"},
  };
  for (const Case& c : cases) {
    TParams list;
    for (const auto& [name, value] : c.Macros) list.CreateParam(ftString, name, ptInput)->SetAsString(value);
    EXPECT_EQ(ReplaceString(&list, '%', c.Line), c.Expected) << c.Line;
  }
  // A macro of type ftUnknown is never substituted.
  TParams list;
  list.CreateParam(ftUnknown, "a", ptUnknown);
  EXPECT_EQ(ReplaceString(&list, '%', "WHERE %a"), "WHERE %a");
}

TEST(MacroQuery, PatternMacrosAndTheInheritedText) {
  TTarnMacroQuery q;
  q.SQL()->SetText("SELECT * FROM t\nWHERE %cond\nORDER BY %ord");
  ASSERT_EQ(q.MacroCount(), 2);
  EXPECT_EQ(NamesOf(*q.Macros()), (Names{"cond", "ord"}));
  EXPECT_EQ(q.MacroByName("cond")->AsString(), "0=0");
  EXPECT_EQ(Expanded(q), "SELECT * FROM t\nWHERE 0=0\nORDER BY 0=0");
  // A changed value reaches the inherited text at the next expansion only.
  q.MacroByName("cond")->SetAsString("id > :low");
  q.MacroByName("ord")->SetAsString("name");
  EXPECT_EQ(Expanded(q), "SELECT * FROM t\nWHERE 0=0\nORDER BY 0=0");
  q.ExpandMacros();
  EXPECT_EQ(Expanded(q), "SELECT * FROM t\nWHERE id > :low\nORDER BY name");
  // The inherited query parses its parameters from the expansion.
  ASSERT_EQ(q.GetParamsCount(), 1);
  EXPECT_EQ(q.Params()->Items(0)->Name(), "low");
  EXPECT_EQ(q.Text(), "SELECT * FROM t\nWHERE id > ?\nORDER BY name");
  EXPECT_THROW(q.MacroByName("nope"), EDatabaseError);

  // A new pattern keeps the values of the macros whose names remain.
  q.SQL()->SetText("SELECT * FROM u WHERE %cond AND %extra");
  EXPECT_EQ(NamesOf(*q.Macros()), (Names{"cond", "extra"}));
  EXPECT_EQ(q.MacroByName("cond")->AsString(), "id > :low");
  EXPECT_EQ(q.MacroByName("extra")->AsString(), "0=0");
  EXPECT_EQ(Expanded(q), "SELECT * FROM u WHERE id > :low AND 0=0");

  // Macros from another list: same names only.
  TParams values;
  values.CreateParam(ftString, "extra", ptInput)->SetAsString("x = 1");
  values.CreateParam(ftString, "unknown", ptInput)->SetAsString("y = 2");
  q.SetMacros(&values);
  EXPECT_EQ(q.MacroCount(), 2);
  EXPECT_EQ(q.MacroByName("extra")->AsString(), "x = 1");

  // SetSQL takes a whole list as the pattern.
  TStringList other;
  other.SetText("SELECT %col FROM v");
  q.SetSQL(&other);
  EXPECT_EQ(NamesOf(*q.Macros()), (Names{"col"}));
  EXPECT_EQ(Expanded(q), "SELECT 0=0 FROM v");
}

TEST(MacroQuery, AChangeOfTheInheritedTextBecomesThePattern) {
  TTarnMacroQuery q;
  q.SQL()->SetText("SELECT %a");
  q.MacroByName("a")->SetAsString("1");
  // Written from outside, through the query's base.
  TMySQLQuery& base = q;
  base.SQL()->SetText("SELECT %a, %b FROM t");
  EXPECT_EQ(q.SQL()->Text(), "SELECT %a, %b FROM t\n");
  EXPECT_EQ(NamesOf(*q.Macros()), (Names{"a", "b"}));
  EXPECT_EQ(q.MacroByName("a")->AsString(), "1");
  EXPECT_EQ(Expanded(q), "SELECT 1, 0=0 FROM t");
  // Text without macros passes through as it is.
  base.SQL()->SetText("SELECT 2");
  EXPECT_EQ(q.SQL()->Text(), "SELECT 2\n");
  EXPECT_EQ(q.MacroCount(), 0);
  EXPECT_EQ(Expanded(q), "SELECT 2");
  q.Disconnect();
  EXPECT_EQ(q.SQL()->Text(), "SELECT 2\n");
}

TEST(MacroQuery, ChangingTheMacroCharacterRebuildsTheMacros) {
  TTarnMacroQuery q;
  EXPECT_EQ(q.MacroChar(), '%');
  q.SQL()->SetText("SELECT * FROM t WHERE %a AND #a AND #b AND x LIKE 'a%'");
  q.MacroByName("a")->SetAsString("id = 1");
  q.ExpandMacros();
  EXPECT_EQ(Expanded(q), "SELECT * FROM t WHERE id = 1 AND #a AND #b AND x LIKE 'a%'");
  q.SetMacroChar('#');
  EXPECT_EQ(NamesOf(*q.Macros()), (Names{"a", "b"}));
  EXPECT_EQ(q.MacroByName("a")->AsString(), "id = 1");
  EXPECT_EQ(Expanded(q), "SELECT * FROM t WHERE %a AND id = 1 AND 0=0 AND x LIKE 'a%'");
  // Code 0: no macros, the pattern as it stands.
  q.SetMacroChar('\0');
  EXPECT_EQ(q.MacroCount(), 0);
  EXPECT_EQ(Expanded(q), "SELECT * FROM t WHERE %a AND #a AND #b AND x LIKE 'a%'");
}

class TMacroForm : public TComponent {
 public:
  using TComponent::TComponent;
};

TEST(MacroQuery, FormFileKeepsPatternCharacterAndValues) {
  static const bool registered = [] {
    RegisterClass<TMacroForm>("TComponent");
    return true;
  }();
  (void)registered;
  TMacroForm form(nullptr);
  form.SetName("F");
  auto* q = new TTarnMacroQuery(&form);
  q->SetName("Q");
  q->SetMacroChar('&');
  q->SQL()->SetText("SELECT * FROM t WHERE &cond ORDER BY &ord");
  q->MacroByName("cond")->SetAsString("id > 2");
  const String text = WriteComponentToText(&form);
  EXPECT_NE(text.find("MacroChar = '&'"), String::npos) << text;
  EXPECT_NE(text.find("Macros = <"), String::npos) << text;
  EXPECT_NE(text.find("&cond"), String::npos) << text;

  std::unique_ptr<TComponent> back(CreateComponentFromText(text, nullptr));
  auto* q2 = dynamic_cast<TTarnMacroQuery*>(back->FindComponent("Q"));
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->MacroChar(), '&');
  EXPECT_EQ(q2->SQL()->Text(), "SELECT * FROM t WHERE &cond ORDER BY &ord\n");
  EXPECT_EQ(NamesOf(*q2->Macros()), (Names{"cond", "ord"}));
  EXPECT_EQ(q2->MacroByName("cond")->AsString(), "id > 2");
  EXPECT_EQ(q2->MacroByName("ord")->AsString(), "0=0");
  EXPECT_EQ(Expanded(*q2), "SELECT * FROM t WHERE id > 2 ORDER BY 0=0");
  EXPECT_EQ(WriteComponentToText(back.get()), text);

  // The default character is not written.
  TMacroForm form2(nullptr);
  form2.SetName("G");
  auto* q3 = new TTarnMacroQuery(&form2);
  q3->SetName("Q");
  EXPECT_EQ(WriteComponentToText(&form2).find("MacroChar"), String::npos);
}

// ---- the end of a background run --------------------------------------------------------------

// Drains the main-thread queue until the dataset's controls are enabled.
bool WaitForControls(TDataSet& D) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (D.ControlsDisabled() && std::chrono::steady_clock::now() < until) CheckSynchronize(50);
  return !D.ControlsDisabled();
}

class HandlerHook {
 public:
  HandlerHook() {
    ApplicationHandleException = [this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        Reports.push_back(x.what());
      }
    };
  }
  ~HandlerHook() { ApplicationHandleException = nullptr; }
  std::vector<String> Reports;
};

TEST(MacroQueryThread, AModeTheDatasetCannotRunEndsSilently) {
  HandlerHook hook;
  TMySQLQuery plain;
  plain.SQL()->SetText("SELECT 1");
  new TMacroQueryThread(&plain, rqExecDirect, false, false);
  EXPECT_TRUE(plain.ControlsDisabled());
  ASSERT_TRUE(WaitForControls(plain));
  EXPECT_TRUE(hook.Reports.empty());

  // Started later by the application.
  auto* t = new TMacroQueryThread(&plain, rqExecDirect, true, true);
  EXPECT_TRUE(t->Suspended());
  EXPECT_TRUE(plain.ControlsDisabled());
  t->Start();
  ASSERT_TRUE(WaitForControls(plain));
  EXPECT_TRUE(hook.Reports.empty());
}

TEST(MacroQueryThread, AnErrorIsReportedOnTheMainThreadBeforeTheControlsReturn) {
  HandlerHook hook;
  TTarnMacroQuery q;
  q.SetName("MQ");
  q.SQL()->SetText("SELECT %a");
  bool disabledAtReport = false;
  bool onMain = false;
  ApplicationHandleException = [&](std::exception_ptr e) {
    onMain = TThread::IsMainThread();
    disabledAtReport = q.ControlsDisabled();
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      hook.Reports.push_back(x.what());
    }
  };
  // No database: the open fails on the thread.
  new TMacroQueryThread(&q, rqOpen, false, false);
  ASSERT_TRUE(WaitForControls(q));
  ASSERT_EQ(hook.Reports, (std::vector<String>{"(MQ) property Database is not set!"}));
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(disabledAtReport);
  // Without a handler nothing is reported and the controls still return.
  ApplicationHandleException = nullptr;
  new TMacroQueryThread(&q, rqExecute, false, false);
  ASSERT_TRUE(WaitForControls(q));
  EXPECT_EQ(hook.Reports.size(), 1u);
}

}  // namespace
