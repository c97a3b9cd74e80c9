// String lists: name=value access, text and delimited forms, sorting and
// duplicates, change events, objects per line, errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/Streams.h"

using namespace tarn;

namespace {

std::vector<String> Lines(const TStrings& s) {
  std::vector<String> r;
  for (Integer i = 0; i < s.Count(); ++i) r.push_back(s[i]);
  return r;
}

template <typename F>
String ListErrorText(F f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "<no EListError>";
}

using V = std::vector<String>;

}  // namespace

TEST(RtlStringList, ValuesByName) {
  TStringList l;
  l.Add("host=localhost");
  l.Add("port=3306");
  l.Add("noseparator");
  l.Add("expr=a=b");
  EXPECT_EQ(l.Values("HOST"), "localhost");  // names compare ignoring case
  EXPECT_EQ(l.Values("expr"), "a=b");        // the first '=' separates
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.ValueFromIndex(2), "");
  EXPECT_EQ(l.Names(3), "expr");
  EXPECT_EQ(l.IndexOfName("Port"), 1);
  EXPECT_EQ(l.IndexOfName("noseparator"), -1);

  l.SetValues("Port", "3307");  // replaces the line, in place
  EXPECT_EQ(l[1], "Port=3307");
  l.SetValues("user", "root");  // appends
  EXPECT_EQ(l[4], "user=root");
  l.SetValues("host", "");  // an empty value removes the line
  EXPECT_EQ(Lines(l), (V{"Port=3307", "noseparator", "expr=a=b", "user=root"}));
  l.SetValues("absent", "");  // removing what is not there changes nothing
  EXPECT_EQ(l.Count(), 4);

  l.SetValueFromIndex(0, "1");
  EXPECT_EQ(l[0], "Port=1");
  l.SetValueFromIndex(0, "");
  EXPECT_EQ(l[0], "noseparator");

  TStringList c;
  c.SetNameValueSeparator(':');
  c.Add("a:1");
  c.Add("b=2");
  EXPECT_EQ(c.Values("a"), "1");
  EXPECT_EQ(c.Values("b"), "");
}

TEST(RtlStringList, TextJoinsWithLfAndSplitsEveryLineBreak) {
  TStringList l;
  l.Add("a");
  l.Add("");
  l.Add("b");
  EXPECT_EQ(l.Text(), "a\n\nb\n");

  struct Case {
    const char* text;
    V lines;
  };
  const Case cases[] = {
      {"", {}},
      {"x", {"x"}},
      {"x\n", {"x"}},
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"\n\n", {"", ""}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\r\n", {"", ""}},
  };
  for (const Case& c : cases) {
    l.SetText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << c.text;
  }
  l.SetLineBreak("\r\n");
  l.SetText("1\n2");
  EXPECT_EQ(l.Text(), "1\r\n2\r\n");
}

TEST(RtlStringList, CommaTextQuotesWhatNeedsItAndRoundTrips) {
  TStringList l;
  for (const char* s : {"plain", "with space", "a,b", "q\"uote", "", "tab\there", "\xC3\xA4"}) l.Add(s);
  const String expected = "plain,\"with space\",\"a,b\",\"q\"\"uote\",,\"tab\there\",\xC3\xA4";
  EXPECT_EQ(l.CommaText(), expected);

  TStringList back;
  back.SetCommaText(expected);
  EXPECT_EQ(Lines(back), Lines(l));

  TStringList one;
  one.Add("");
  EXPECT_EQ(one.CommaText(), "\"\"");
  one.SetCommaText("\"\"");
  EXPECT_EQ(Lines(one), V{""});
  one.SetCommaText("");
  EXPECT_EQ(one.Count(), 0);
}

TEST(RtlStringList, DelimitedTextParsing) {
  struct Case {
    const char* text;
    V items;
  };
  const Case commaCases[] = {
      {" a , b ", {"a", "b"}},
      {"a b", {"a", "b"}},  // blanks separate outside quotes
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"unclosed, rest", {"unclosed, rest"}},
      {"\"a\"\"b\"", {"a\"b"}},
  };
  for (const Case& c : commaCases) {
    TStringList l;
    l.SetCommaText(c.text);
    EXPECT_EQ(Lines(l), c.items) << c.text;
  }

  TStringList s;
  s.SetDelimiter(';');
  s.SetQuoteChar('\'');
  s.SetStrictDelimiter(true);
  s.SetDelimitedText(" a b;'c;d';");
  EXPECT_EQ(Lines(s), (V{" a b", "c;d", ""}));
  EXPECT_EQ(s.DelimitedText(), " a b;'c;d';");  // blanks need no quotes when strict
  // CommaText keeps its own rules whatever the list's settings, and restores them.
  EXPECT_EQ(s.CommaText(), "\" a b\",c;d,");
  EXPECT_EQ(s.Delimiter(), ';');
  EXPECT_EQ(s.QuoteChar(), '\'');
  EXPECT_TRUE(s.StrictDelimiter());
}

TEST(RtlStringList, SortedWithDuplicates) {
  TStringList l;
  l.SetSorted(true);
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("a"), 0);
  EXPECT_EQ(l.Add("c"), 2);
  EXPECT_EQ(l.Add("B"), 1);  // dupIgnore: equal ignoring case, the existing index
  EXPECT_EQ(Lines(l), (V{"a", "b", "c"}));

  Integer idx = -1;
  EXPECT_TRUE(l.Find("C", idx));
  EXPECT_EQ(idx, 2);
  EXPECT_FALSE(l.Find("bb", idx));
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(l.IndexOf("A"), 0);
  EXPECT_EQ(l.IndexOf("z"), -1);

  l.SetDuplicates(dupError);
  EXPECT_EQ(ListErrorText([&] { l.Add("A"); }), "String list does not allow duplicates");
  EXPECT_EQ(l.Count(), 3);

  l.SetDuplicates(dupAccept);
  l.Add("A");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_TRUE(l.Find("a", idx));
  EXPECT_EQ(idx, 0);  // the first of equal lines

  EXPECT_EQ(ListErrorText([&] { l.Insert(0, "x"); }), "Operation not allowed on sorted list");
  EXPECT_EQ(ListErrorText([&] { l.SetStrings(0, "x"); }), "Operation not allowed on sorted list");
  EXPECT_EQ(ListErrorText([&] { l.Exchange(0, 1); }), "Operation not allowed on sorted list");

  TStringList cs;
  cs.SetCaseSensitive(true);
  cs.SetSorted(true);
  cs.Add("b");
  cs.Add("B");
  cs.Add("a");
  EXPECT_EQ(Lines(cs), (V{"a", "b", "B"}));  // root collation: lower case first
  EXPECT_EQ(cs.IndexOf("B"), 2);
  cs.SetCaseSensitive(false);  // re-sorts; b and B now equal
  EXPECT_EQ(cs.IndexOf("A"), 0);
}

TEST(RtlStringList, SortingCollatesAndCustomSortSeesStableIndexes) {
  TStringList l;
  for (const char* s : {"zeta", "\xC3\x84rger", "alpha", "Beta"}) l.Add(s);
  l.Sort();
  EXPECT_EQ(Lines(l), (V{"alpha", "\xC3\x84rger", "Beta", "zeta"}));

  l.CustomSort([](TStringList* list, Integer a, Integer b) {
    return static_cast<int>(list->Get(a).size()) - static_cast<int>(list->Get(b).size());
  });
  // By byte length, stable among equals: "zeta" stays after "Beta".
  EXPECT_EQ(Lines(l), (V{"Beta", "zeta", "alpha", "\xC3\x84rger"}));
}

TEST(RtlStringList, ChangeEventsFireOncePerChangeOrOncePerUpdate) {
  TStringList l;
  int changing = 0, change = 0;
  TObject* sender = nullptr;
  l.OnChanging = [&](TObject*) { ++changing; };
  l.OnChange = [&](TObject* s) {
    ++change;
    sender = s;
  };
  l.Add("a");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(change, 1);
  EXPECT_EQ(sender, &l);

  l.BeginUpdate();
  l.BeginUpdate();
  EXPECT_EQ(l.UpdateCount(), 2);
  l.Add("b");
  l.Add("c");
  l.Delete(0);
  l.EndUpdate();
  EXPECT_EQ(changing, 2);  // once when the update began
  EXPECT_EQ(change, 1);
  l.EndUpdate();
  EXPECT_EQ(change, 2);  // once when it ended
  EXPECT_EQ(l.UpdateCount(), 0);

  l.SetText("x\ny\nz");  // one change for the whole text
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(change, 3);
  l.SetValues("k", "v");
  EXPECT_EQ(change, 4);
  l.Clear();
  EXPECT_EQ(change, 5);
  l.Clear();  // nothing to clear: no event
  EXPECT_EQ(change, 5);
  l.EndUpdate();  // unbalanced: ignored
  EXPECT_EQ(change, 5);
  EXPECT_EQ(l.UpdateCount(), 0);
}

TEST(RtlStringList, ObjectsTravelWithTheirLines) {
  TObject o1, o2, o3;
  TStringList l;
  l.AddObject("one", &o1);
  l.AddObject("two", &o2);
  l.AddObject("three", &o3);
  l.Move(0, 2);
  EXPECT_EQ(Lines(l), (V{"two", "three", "one"}));
  EXPECT_EQ(l.Objects(2), &o1);
  l.Exchange(0, 1);
  EXPECT_EQ(l.Objects(0), &o3);
  EXPECT_EQ(l.Objects(1), &o2);
  EXPECT_EQ(l.IndexOfObject(&o2), 1);
  l.SetObjects(1, nullptr);
  EXPECT_EQ(l.Objects(1), nullptr);
  l.Delete(0);
  EXPECT_EQ(l.Objects(1), &o1);

  TStringList s;
  s.SetSorted(true);
  s.AddObject("b", &o2);
  s.AddObject("a", &o1);
  EXPECT_EQ(s.Objects(0), &o1);
}

TEST(RtlStringList, IndexErrors) {
  TStringList l;
  l.Add("a");
  EXPECT_EQ(ListErrorText([&] { l.Get(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ListErrorText([&] { l.Get(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ListErrorText([&] { l.Delete(5); }), "List index out of bounds (5)");
  EXPECT_EQ(ListErrorText([&] { l.Insert(2, "x"); }), "List index out of bounds (2)");
  EXPECT_EQ(ListErrorText([&] { l.Objects(3); }), "List index out of bounds (3)");
  EXPECT_EQ(ListErrorText([&] { l.Move(0, 1); }), "List index out of bounds (1)");
  l.Insert(1, "end");  // Count itself is a valid insert position
  EXPECT_EQ(Lines(l), (V{"a", "end"}));
}

namespace {
class TNotStrings : public TPersistent {};
}  // namespace

TEST(RtlStringList, AssignAddStringsEquals) {
  TStringList a;
  a.SetNameValueSeparator(':');
  TObject obj;
  a.AddObject("x:1", &obj);
  a.Add("y:2");
  TStringList b;
  b.Add("old");
  int changes = 0;
  b.OnChange = [&](TObject*) { ++changes; };
  b.Assign(&a);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Lines(b), Lines(a));
  EXPECT_EQ(b.Objects(0), &obj);
  EXPECT_EQ(b.Values("y"), "2");  // the separator came along
  EXPECT_TRUE(b.Equals(&a));
  b.AddStrings(&a);
  EXPECT_EQ(b.Count(), 4);
  EXPECT_FALSE(b.Equals(&a));
  TStringList upper;
  upper.Add("X:1");
  upper.Add("Y:2");
  EXPECT_FALSE(upper.Equals(&a));  // Equals compares exactly

  TNotStrings other;
  try {
    b.Assign(&other);
    ADD_FAILURE() << "assigned an unrelated class";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TNotStrings to a TStringList");
  }
}

TEST(RtlStringList, StreamsReadAnyLineBreakAndDropTheByteOrderMark) {
  TStringStream in("\xEF\xBB\xBF" "first\r\nsecond\nthird");
  TStringList l;
  l.LoadFromStream(&in);
  EXPECT_EQ(Lines(l), (V{"first", "second", "third"}));

  TStringStream out;
  l.SaveToStream(&out);
  EXPECT_EQ(out.DataString(), "first\nsecond\nthird\n");

  // Loading reads from the stream's position.
  TStringStream part("skip|a\nb");
  part.SetPosition(5);
  l.LoadFromStream(&part);
  EXPECT_EQ(Lines(l), (V{"a", "b"}));
}

namespace {
// A stream whose reads fail (come back short) from byte Limit on.
class TFailingStream : public TStringStream {
 public:
  TFailingStream(const String& Text, Int64 Limit) : TStringStream(Text), FLimit(Limit) {}
  using TStringStream::Read;
  Int64 Read(void* Buffer, Int64 Count) override {
    return TStringStream::Read(Buffer, std::max<Int64>(std::min(Count, FLimit - Position()), 0));
  }

 private:
  Int64 FLimit;
};
}  // namespace

TEST(RtlStringList, LargeStreamsSplitLikeText) {
  // Breaks of every kind placed at power-of-two offsets, where a reader that
  // goes block by block sees them cut: CR LF across the cut, a lone CR before
  // it, an LF before it and a lone CR after it, and a line over several cuts.
  // The lines are known as the text is made.
  String text = "\xEF\xBB\xBF";
  V lines;
  auto line = [&](size_t Length, char Fill, const char* Break) {
    lines.push_back(String(Length, Fill));
    text += lines.back();
    text += Break;
  };
  int kind = 0;
  size_t pairs = 0;
  for (size_t cut = 4096; cut <= (size_t{4} << 20); cut *= 2) {
    if (text.size() + 200 > cut) continue;  // inside the long line
    // Plain lines up to shortly before the cut.
    while (text.size() + 200 < cut) line(97, static_cast<char>('a' + lines.size() % 26), "\n");
    const size_t fill = cut - 1 - text.size();  // the line's last byte before the break at cut - 1
    switch (kind++ % 4) {
      case 0:
        line(fill, 'p', "\r\n");
        ++pairs;
        break;
      case 1:
        line(fill, 'q', "\r");
        break;
      case 2:
        line(fill, 'r', "\n\r");
        lines.push_back("");
        break;
      case 3:
        line(fill + 700000, 's', "\n");  // on over the next cuts
        break;
    }
  }
  line(5, 'z', "");  // the last line has no break

  TStringStream in(text);
  TStringList l;
  l.Add("old");
  l.LoadFromStream(&in);
  ASSERT_EQ(l.Count(), static_cast<Integer>(lines.size()));
  EXPECT_TRUE(Lines(l) == lines);
  // Without the BOM, a pair is one break, and the last line gets one.
  EXPECT_EQ(l.Text().size(), text.size() - 3 - pairs + 1);
  EXPECT_EQ(pairs, 2u);  // the cuts at 4 KiB and 1 MiB

  // A stream that fails after some blocks raises and leaves the list as it was.
  TFailingStream failing(text, static_cast<Int64>(text.size()) - 1000);
  EXPECT_THROW(l.LoadFromStream(&failing), EStreamError);
  EXPECT_EQ(l.Count(), static_cast<Integer>(lines.size()));

  // An empty stream empties the list; a sorted one takes its lines as Add does.
  TStringStream empty;
  l.LoadFromStream(&empty);
  EXPECT_EQ(l.Count(), 0);
  TStringStream dup("b\nA\nB\r\na");
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.LoadFromStream(&dup);
  EXPECT_EQ(Lines(sorted), (V{"A", "b"}));  // dupIgnore, without regard to case
}
