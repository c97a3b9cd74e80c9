// Search and sort of stored rows, built by hand without a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Variant.h"
#include "tests/unit/MemRows.h"

using namespace tarn;

namespace {

using memrows::Cell;
using memrows::Stored;

// A value buffer starts with a 4-byte little-endian length, so the text begins at v + 4. Building
// the string from pointer and length keeps zero bytes, which the BIT cases need. A null pointer is
// SQL NULL and becomes the word NULL, so a stored text of that spelling would look the same in a
// result.
std::string Text(const uint8_t* v) {
  return v == nullptr ? "NULL" : std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
}

// Gives both type members the same code, so a column sorts as the type it was sent as. The flag
// 0x20 used in the cases marks a column as unsigned. Every column gets the same name, which is why
// the tests address columns by index.
TMySQLFieldDef Col(Byte type, Cardinal flags = 0) {
  TMySQLFieldDef f;
  f.Name = "c";
  f.WireType = f.FieldType = type;
  f.Length = 20;
  f.Flags = flags;
  return f;
}

using Utf8Source = memrows::TMemRowSource;

// Column Col of every row, in list order.
std::vector<std::string> Column(TMysqlResult& r, Integer Col = 0) {
  std::vector<std::string> out;
  // Rows are fetched by list index and not through the cursor. The cursor test depends on that: it
  // calls this helper and then still expects RecNo to be where it was set.
  for (Int64 i = 0; i < r.RecordCount(); ++i) {
    uint8_t** row = nullptr;
    r.RealCurrentRow(row, i);
    out.push_back(Text(row[Col]));
  }
  return out;
}

using V = std::vector<std::string>;

// Sorts one column per case and compares the texts, so it pins the order each column type gives.
// The inputs are picked so that plain text order or a narrower integer would fail. As text, for
// instance, -9000000000000000000 would come after -10 and -5.
TEST(ResultSort, ByClass) {
  struct Case {
    const char* what;
    Byte type; Cardinal flags; bool desc; bool utf8;
    std::vector<Cell> in; V out;
  };
  // The unsigned case shows why the 0x20 flag must reach the comparison: read as signed,
  // 18446744073709551615 would be -1 and sort below 1. In the TIME case -01:00:00 must precede
  // -00:30:00, the reverse of how their digits compare. NULL counts as the lowest value, so it
  // comes first ascending and last descending.
  const Case cases[] = {
      {"BIGINT beyond 2^31 and near the limits", 8, 0, false, false,
       {"9000000000000000000", "-9000000000000000000", "5000000000", "-5", "-10", "0"},
       {"-9000000000000000000", "-10", "-5", "0", "5000000000", "9000000000000000000"}},
      {"BIGINT UNSIGNED above 2^63", 8, 0x20, false, false,
       {"18446744073709551615", "1", "9223372036854775808", "9223372036854775807"},
       {"1", "9223372036854775807", "9223372036854775808", "18446744073709551615"}},
      {"INT descending, NULL last", 3, 0, true, false,
       {"2", std::nullopt, "10", "-1"}, {"10", "2", "-1", "NULL"}},
      {"DATETIME ascending, NULL first", 12, 0, false, false,
       {"2024-01-02 00:00:00", std::nullopt, "1999-12-31 23:59:59", "2024-01-01 10:00:00"},
       {"NULL", "1999-12-31 23:59:59", "2024-01-01 10:00:00", "2024-01-02 00:00:00"}},
      {"DATETIME descending, NULL last", 12, 0, true, false,
       {std::nullopt, "2024-01-02 00:00:00", "1999-12-31 23:59:59"},
       {"2024-01-02 00:00:00", "1999-12-31 23:59:59", "NULL"}},
      {"TIME with negatives and fractions", 11, 0, false, false,
       {"10:00:00", "00:30:00", "-01:00:00", "-00:30:00", "10:00:00.5", "100:00:00"},
       {"-01:00:00", "-00:30:00", "00:30:00", "10:00:00", "10:00:00.5", "100:00:00"}},
      {"DOUBLE", 5, 0, false, false, {"1.5", "-2e3", "0.25", "10"}, {"-2e3", "0.25", "1.5", "10"}},
      {"DECIMAL", 246, 0, true, false, {"12.50", "-3.00", "100.01"}, {"100.01", "12.50", "-3.00"}},
      {"VARCHAR bytes outside UTF-8 mode", 253, 0, false, false, {"b", "B", "a"}, {"B", "a", "b"}},
      {"VARCHAR root collation in UTF-8 mode", 253, 0, false, true,
       {"z", "\xC3\x89", "b", "e", "a"}, {"a", "b", "e", "\xC3\x89", "z"}},
      {"BIT as big-endian bytes", 16, 0x20, false, false,
       {std::string("\x01\x00", 2), std::string("\x00\xFF", 2), std::string("\x00\x02", 2)},
       {std::string("\x00\x02", 2), std::string("\x00\xFF", 2), std::string("\x01\x00", 2)}},
  };
  for (const Case& c : cases) {
    // Declared before the result that receives its address, so it is destroyed after it.
    Utf8Source src;
    std::vector<std::vector<Cell>> rows;
    for (const Cell& v : c.in) rows.push_back({v});
    auto r = Stored({Col(c.type, c.flags)}, rows, c.utf8 ? &src : nullptr);
    // The column list and the list of descending flags run in parallel, one flag for each key. The
    // last argument asks for case-insensitive text comparison.
    r->SortBy({0}, {c.desc}, false);
    EXPECT_EQ(Column(*r), c.out) << c.what;
  }
}

// A connection in a single-byte character set: its bytes are stored as sent.
struct CodecSource : memrows::TMemRowSource {
  // Turns UTF-8 mode off and picks the codec by the server's name for the character set. A
  // case-insensitive sort then has to know that the bytes E0 and C0 are one letter in two cases in
  // cp1251, which neither byte order nor UTF-8 decoding would tell it.
  explicit CodecSource(const char* Charset) {
    Utf8 = false;
    Codec = TTextCodec::ForServerCharset(Charset);
  }
};

TEST(ResultSort, EveryKeyFormKeepsTiesNullsAndDirection) {
  // Each value with its rank worked out by hand (equal ranks: equal keys;
  // NULL below all). The rows are repeated so that ties recur far apart and
  // the sort runs many passes; the second column tags each row.
  constexpr int kNull = -1000;
  // The charset selects the row source: null passes none, utf8mb4 gives the UTF-8 source and
  // another name a CodecSource. In values, only the relative size of the ranks matters, and equal
  // ranks state that the sort must treat two different texts as a tie, as with 12.50 and 12.5.
  struct Case {
    const char* what;
    Byte type; Cardinal flags; const char* charset; bool ci;
    std::vector<std::pair<Cell, int>> values;
  };
  // Eight bytes of the highest value. The case using it expects this text above the empty one and
  // the zero bytes, yet below the same eight bytes followed by 01, so a comparison that looked
  // only at the first eight bytes would wrongly report a tie.
  const std::string ff8(8, '\xFF');
  // The odd DATETIME texts probe the edges of the digit range: the slash is the byte just before 0
  // and the colon the byte just after 9. So a text ending in 0/ ranks 1, the one ending in 00
  // ranks 2, 01 ranks 3 and 0: ranks 4. 2024-1-1 ranks last, because its sixth character is 1
  // where the others have 0. These texts must be ordered by their bytes and not be read as dates.
  const Case cases[] = {
      {"INT with negatives", 3, 0, nullptr, false,
       {{"-10", 1}, {"7", 4}, {std::nullopt, kNull}, {"-5", 2}, {"2147483647", 5}, {"-5", 2},
        {"-2147483648", 0}, {"0", 3}}},
      {"BIGINT over the whole range with NULL", 8, 0, nullptr, false,
       {{"9223372036854775807", 4}, {std::nullopt, kNull}, {"-9223372036854775808", 0},
        {"-1", 1}, {"0", 2}, {"9223372036854775806", 3}, {"-9223372036854775808", 0}}},
      {"BIGINT UNSIGNED over the whole range with NULL", 8, 0x20, nullptr, false,
       {{"18446744073709551615", 4}, {"0", 0}, {std::nullopt, kNull}, {"9223372036854775808", 3},
        {"9223372036854775807", 2}, {"1", 1}, {"0", 0}}},
      {"INT UNSIGNED without NULL", 3, 0x20, nullptr, false,
       {{"4294967295", 2}, {"0", 0}, {"65536", 1}, {"0", 0}}},
      {"DATETIME(6)", 12, 0, nullptr, false,
       {{"2024-01-01 10:00:00.000000", 2}, {"2024-01-01 09:59:59.999999", 1}, {std::nullopt, kNull},
        {"2024-01-01 10:00:00.000001", 3}, {"0000-00-00 00:00:00.000000", 0},
        {"2024-01-01 10:00:00.000000", 2}, {"9999-12-31 23:59:59.999999", 4}}},
      {"DATETIME texts of mixed lengths order by bytes", 12, 0, nullptr, false,
       {{"2024-01-01 10:00:00.5", 4}, {"2024-01-01 10:00:00", 1}, {"2024-01-01 10:00:00.50", 5},
        {"2024-01-01 10:00:00.05", 3}, {"2024-01-01", 0}, {"2024-01-01 10:00:00.", 2}}},
      {"DATETIME texts outside the server's form order by bytes", 12, 0, nullptr, false,
       {{"2024-1-1", 6}, {"2024-01-01 00:00:00", 2}, {std::nullopt, kNull}, {"2024-01-01", 0},
        {"2024-01-01 00:00:01", 3}, {"2024-01-01T00:00:00", 5}, {"2024-01-01 00:00:0:", 4},
        {"2024-01-01 00:00:0/", 1}}},
      {"DATETIME with one text outside the form", 12, 0, nullptr, false,
       {{"2024-01-01 00:00:00", 1}, {"2024-01-01 00:00:0:", 3}, {"2024-01-01 00:00:01", 2},
        {"2023-12-31 23:59:59", 0}}},
      {"DATE", 10, 0, nullptr, false,
       {{"2024-02-29", 3}, {"1999-12-31", 1}, {"0000-00-00", 0}, {std::nullopt, kNull},
        {"2024-02-28", 2}, {"1999-12-31", 1}}},
      {"TIME(3) with negatives and more than a day", 11, 0, nullptr, false,
       {{"-838:59:59.000", 0}, {"00:00:00.001", 4}, {"-00:00:01.500", 1}, {"100:00:00.000", 5},
        {"00:00:00.000", 3}, {std::nullopt, kNull}, {"-00:00:00.500", 2}, {"838:59:59.000", 6}}},
      {"DOUBLE, -0 equal to 0", 5, 0, nullptr, false,
       {{"0", 3}, {"-1e-300", 2}, {"1e300", 5}, {"-0", 3}, {std::nullopt, kNull}, {"-2.5", 1},
        {"2.5", 4}, {"-1.7976931348623157e308", 0}}},
      {"DECIMAL by value", 246, 0, nullptr, false,
       {{"12.50", 3}, {"-3.00", 0}, {"100.01", 4}, {"0.00", 2}, {std::nullopt, kNull}, {"-0.00", 2},
        {"-0.01", 1}, {"12.5", 3}}},
      {"VARCHAR bytes, empty above NULL", 253, 0, nullptr, false,
       {{"b", 4}, {"B", 1}, {"", 0}, {std::nullopt, kNull}, {"a", 2}, {"ab", 3}, {"\xE9", 5},
        {"", 0}}},
      {"VARCHAR bytes sharing their first 8", 253, 0, nullptr, false,
       {{"abcdefgh1", 2}, {"abcdefgh", 0}, {"abcdefgi", 3}, {"abcdefgh0", 1}, {"abcdefgh1", 2}}},
      {"VARCHAR bytes of 0xFF and zero bytes", 253, 0, nullptr, false,
       {{ff8 + "\x01", 4}, {ff8, 3}, {std::nullopt, kNull}, {std::string("\0", 1), 1},
        {std::string("\0\0", 2), 2}, {"", 0}}},
      {"VARCHAR in cp1251, bytes", 253, 0, "cp1251", false,
       {{"\xE1", 3}, {"\xC0", 0}, {"\xC1", 1}, {"\xE0", 2}}},  // б А Б а
      {"VARCHAR in cp1251, case-insensitive", 253, 0, "cp1251", true,
       {{"\xE1", 1}, {"\xC0", 0}, {"\xC1", 1}, {std::nullopt, kNull}, {"\xE0", 0}}},
      {"VARCHAR in latin1, case-insensitive", 253, 0, "latin1", true,
       {{"\xE9", 1}, {"f", 2}, {"\xC9", 1}, {"e", 0}, {"E", 0}}},  // é f É e E
      {"VARCHAR in UTF-8, case-insensitive, multi-byte", 253, 0, "utf8mb4", true,
       {{"\xC5\xBE", 3}, {"\xC3\xA9", 1}, {"z", 2}, {"E", 0}, {"\xC3\x89", 1}, {"Z", 2},
        {"\xC5\xBD", 3}, {"e", 0}, {std::nullopt, kNull}}},  // ž é z E É Z Ž e
      {"BIT", 16, 0x20, nullptr, false,
       {{std::string("\x01\x00", 2), 2}, {std::nullopt, kNull}, {std::string("\x00\xFF", 2), 1},
        {std::string("\x00\x00", 2), 0}}},
      {"a type without an order: NULL first, the rest as they were", 15, 0, nullptr, false,
       {{"x", 0}, {std::nullopt, kNull}, {"a", 0}}},
  };
  // The INT case has 8 values, so it sorts 320 rows, 80 of them holding -5. Any step that swaps
  // equal keys shows up as tags out of order.
  constexpr int kRepeats = 40;
  for (const Case& c : cases) {
    // At most one of the two sources is created for a case. Both optionals live outside the loop
    // over directions, so the pointer in src stays valid for each result built from it.
    std::optional<Utf8Source> utf8;
    std::optional<CodecSource> codec;
    IRowSource* src = nullptr;
    // emplace returns a reference to the object inside the optional, so its address is the source
    // itself and not a temporary.
    if (c.charset != nullptr && std::string(c.charset) == "utf8mb4") src = &utf8.emplace();
    else if (c.charset != nullptr) src = &codec.emplace(c.charset);
    std::vector<std::vector<Cell>> rows;
    std::vector<int> rank;
    for (int rep = 0; rep < kRepeats; ++rep)
      for (const auto& [v, r] : c.values) {
        // The tag is the number of rows already present, which is the index this row is about to
        // get. Row i therefore carries tag i and has its rank in rank[i], and the expected order
        // can be computed on indexes alone.
        rows.push_back({v, std::to_string(rows.size())});
        rank.push_back(r);
      }
    for (const bool desc : {false, true}) {
      std::vector<size_t> want(rows.size());
      for (size_t i = 0; i < want.size(); ++i) want[i] = i;
      // The expected order comes from the standard stable sort over the hand-made ranks,
      // independent of the code under test. Descending swaps the comparison and does not reverse
      // the list, so ties stay in stored order both ways: ranks 1, 0, 1 give rows 1, 0, 2
      // ascending and 0, 2, 1 descending.
      std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) {
        return desc ? rank[a] > rank[b] : rank[a] < rank[b];
      });
      V tags;
      for (size_t i : want) tags.push_back(std::to_string(i));
      // The result is built anew for each direction. Sorting the ascending result again would
      // start from rows already moved, and a fault in the first sort could hide one in the second.
      auto r = Stored({Col(c.type, c.flags), Col(MYSQL_TYPE_VAR_STRING)}, rows, src);
      r->SortBy({0}, {desc}, c.ci);
      // Compares the tag column, not the sorted one: two rows with the same key text are told
      // apart only by their tags.
      EXPECT_EQ(Column(*r, 1), tags) << c.what << (desc ? ", descending" : "");
    }
  }
}

TEST(ResultSort, KeysOfEveryFormTogether) {
  // An integer, a date, a text and a decimal key in one sort, mixed
  // directions: each later key decides only among ties of the earlier.
  auto r = Stored({Col(MYSQL_TYPE_LONG), Col(MYSQL_TYPE_DATETIME), Col(MYSQL_TYPE_VAR_STRING), Col(MYSQL_TYPE_NEWDECIMAL), Col(MYSQL_TYPE_VAR_STRING)},
                  {{"1", "2024-01-02 00:00:00", "b", "1.5", "r0"},
                   {std::nullopt, "2024-01-01 00:00:00", "a", "1.0", "r1"},
                   {"1", "2024-01-02 00:00:00", "a", "2.0", "r2"},
                   {"1", "2024-01-01 00:00:00", "z", "9.0", "r3"},
                   {"1", "2024-01-02 00:00:00", "a", "-2.0", "r4"},
                   {"0", std::nullopt, "a", "0", "r5"},
                   {"1", "2024-01-02 00:00:00", "b", "1.50", "r6"}});
  // NULL and 0 put r1 and r5 first. Of the rows with 1, the later date goes ahead, which leaves r3
  // last. Among the other four, text a precedes b, then 2.0 precedes -2.0 for r2 and r4. 1.5 and
  // 1.50 are equal in value, so r0 and r6 keep their order.
  r->SortBy({0, 1, 2, 3}, {false, true, false, true}, false);
  EXPECT_EQ(Column(*r, 4), (V{"r1", "r5", "r2", "r4", "r0", "r6", "r3"}));
  // Starts from the order the previous sort left. Text descending gives z, the two b rows, then
  // the four a rows. These follow the integer key as NULL, 0, 1, 1, and the last two are settled
  // by the decimal, -2.0 before 2.0.
  r->SortBy({2, 0, 3}, {true, false, false}, false);
  EXPECT_EQ(Column(*r, 4), (V{"r3", "r0", "r6", "r1", "r5", "r4", "r2"}));
}

TEST(ResultSort, StableMultiKeyAndCursor) {
  // Sorted by the first column, ties keep their order; the second key
  // breaks ties only where it differs.
  auto r = Stored({Col(MYSQL_TYPE_LONG), Col(MYSQL_TYPE_VAR_STRING)},
                  {{"2", "x1"}, {"1", "y1"}, {"2", "x2"}, {"1", "y2"}, {"2", "x3"}});
  r->SetRecNo(1);
  // Position 1 held y1 before this sort and holds y2 after it, so the checks below can tell a
  // cursor that keeps its position from one that follows its record.
  r->SortBy({0}, {false}, false);
  EXPECT_EQ(Column(*r, 1), (V{"y1", "y2", "x1", "x2", "x3"}));
  // The cursor keeps its position and shows what sorted there.
  EXPECT_EQ(r->RecNo(), 1);
  EXPECT_EQ(Text(r->FieldValue(1)), "y2");
  r->SortBy({0, 1}, {true, true}, false);
  EXPECT_EQ(Column(*r, 1), (V{"x3", "x2", "x1", "y2", "y1"}));

  // Case-insensitive text, a float column with a non-number (equal to all).
  auto t = Stored({Col(MYSQL_TYPE_VAR_STRING)}, {{"b"}, {"A"}, {"a"}, {"B"}});
  // A and a are equal here, as are b and B, so each pair must come out in stored order: A before
  // a, but b before B.
  t->SortBy({0}, {false}, true);
  EXPECT_EQ(Column(*t), (V{"A", "a", "b", "B"}));
  auto d = Stored({Col(MYSQL_TYPE_DOUBLE)}, {{"3"}, {"abc"}, {"1"}});
  d->SortBy({0}, {false}, false);
  // Only the row count is checked. With abc equal to both 3 and 1 while 1 is less than 3, the
  // comparison defines no single correct order, but no row may be lost or repeated.
  EXPECT_EQ(Column(*d).size(), 3u);

  // One row, no fields, an out-of-range column: nothing moves.
  auto one = Stored({Col(MYSQL_TYPE_LONG)}, {{"1"}});
  one->SortBy({0}, {false}, false);
  EXPECT_EQ(Column(*one), V{"1"});
  auto two = Stored({Col(MYSQL_TYPE_LONG)}, {{"2"}, {"1"}});
  // An empty key list has to leave the rows alone, and so does column 5 in a result that has only
  // column 0.
  two->SortBy({}, {}, false);
  two->SortBy({5}, {false}, false);
  EXPECT_EQ(Column(*two), (V{"2", "1"}));
}

TEST(ResultSort, CompareEventGets64BitValues) {
  auto r = Stored({Col(MYSQL_TYPE_LONGLONG), Col(MYSQL_TYPE_LONGLONG, 0x20)},
                  {{"5000000000", "18446744073709551615"}, {"-7", "1"}, {std::nullopt, "2"}});
  std::vector<std::pair<TVarType, TVarType>> seen;
  int calls = 0;
  // An installed event replaces the built-in comparison and stays in place for later sorts until
  // another is set. It receives NULL as a null Variant and must rank it itself; answering -1 for a
  // null left side puts NULL first. Comparing instead of subtracting matters, since a 64-bit
  // difference may not fit the 32-bit answer.
  r->SetOnCompare(nullptr, [&](TObject*, const Variant& a, const Variant& b, Integer& res) {
    ++calls;
    seen.push_back({a.VType(), b.VType()});
    if (VarIsNull(a)) res = VarIsNull(b) ? 0 : -1;
    else if (VarIsNull(b)) res = 1;
    else res = a.AsInt64() < b.AsInt64() ? -1 : (a.AsInt64() > b.AsInt64() ? 1 : 0);
  });
  r->SortBy({0}, {false}, false);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(Column(*r), (V{"NULL", "-7", "5000000000"}));
  // Each side may be NULL or a 64-bit integer, whichever rows are being compared. A 32-bit type
  // could not carry 5000000000.
  for (auto [a, b] : seen) {
    EXPECT_TRUE(a == varInt64 || a == varNull);
    EXPECT_TRUE(b == varInt64 || b == varNull);
  }
  UInt64 top = 0;
  r->SetOnCompare(nullptr, [&](TObject*, const Variant& a, const Variant& b, Integer& res) {
    EXPECT_EQ(a.VType(), varUInt64);
    // Keeps the largest value the event was given, which proves that the unsigned maximum arrives
    // whole and not as -1.
    top = std::max({top, a.AsUInt64(), b.AsUInt64()});
    res = a.AsUInt64() < b.AsUInt64() ? -1 : (a.AsUInt64() > b.AsUInt64() ? 1 : 0);
  });
  r->SortBy({1}, {false}, false);
  EXPECT_EQ(top, 18446744073709551615ull);
  EXPECT_EQ(Column(*r, 1), (V{"1", "2", "18446744073709551615"}));

  // An exception from the event reaches the caller and leaves the rows as they were.
  r->SetOnCompare(nullptr, [](TObject*, const Variant&, const Variant&, Integer&) {
    throw EConvertError("stop");
  });
  // The rows stand in the order of the previous sort. A completed descending sort by column 0
  // would put 5000000000 first and so change column 1, which is how the next check notices a move.
  EXPECT_THROW(r->SortBy({0}, {true}, false), EConvertError);
  EXPECT_EQ(Column(*r, 1), (V{"1", "2", "18446744073709551615"}));
  // An inconsistent event cannot make the sort run off its rows.
  int n = 0;
  // The answers alternate between -1 and 1 whatever the values are, so they contradict each other.
  // As no order is right, only the number of rows is checked.
  r->SetOnCompare(nullptr, [&](TObject*, const Variant&, const Variant&, Integer& res) {
    res = (n++ % 2) ? 1 : -1;
  });
  r->SortBy({0}, {false}, false);
  EXPECT_EQ(Column(*r).size(), 3u);

  // Only the sign of the event's answer counts, the lowest integer included:
  // descending turns it round.
  r->SetOnCompare(nullptr, [](TObject*, const Variant& a, const Variant& b, Integer& res) {
    const UInt64 x = a.AsUInt64(), y = b.AsUInt64();
    // The lowest 32-bit integer has no positive counterpart, so a descending sort that simply
    // negated the answer would go wrong here.
    res = x < y ? INT32_MIN : (x > y ? INT32_MAX : 0);
  });
  r->SortBy({1}, {true}, false);
  EXPECT_EQ(Column(*r, 1), (V{"18446744073709551615", "2", "1"}));
  r->SortBy({1}, {false}, false);
  EXPECT_EQ(Column(*r, 1), (V{"1", "2", "18446744073709551615"}));
}

// Rows written into (their own pointer arrays) sort and are searched among
// packed ones by the values written, and keep them afterwards.
TEST(ResultSort, WrittenAndPackedRowsTogether) {
  auto r = Stored({Col(MYSQL_TYPE_LONG), Col(MYSQL_TYPE_VAR_STRING)}, {{"5", "e"}, {"1", "a"}, {"4", "d"}, {"2", "b"}, {"6", "f"}});
  const uint8_t three[] = {3, 0, 0, 0}, zero[] = {0, 0, 0, 0};
  r->SetRecNo(0);
  // The two pointers bound a 4-byte little-endian integer, yet the column afterwards reads as the
  // text 3. With the two writes below, column 0 becomes 3, 1, 0, 2, NULL beside the untouched e,
  // a, d, b, f.
  r->SetFieldData(0, three, three + 4);
  r->SetRecNo(2);
  r->SetFieldData(0, zero, zero + 4);
  r->SetRecNo(4);
  r->SetFieldData(0, nullptr, nullptr);  // NULL sorts first
  // The search must see the written 0 at index 2, where 4 was stored.
  EXPECT_EQ(r->findrows({0}, {"0"}, true, 0, true, false, false), 2);
  r->SetRecNo(2);
  r->SortBy({0}, {false}, false);
  EXPECT_EQ(Column(*r, 0), (V{"NULL", "0", "1", "2", "3"}));
  EXPECT_EQ(Column(*r, 1), (V{"f", "d", "a", "b", "e"}));
  EXPECT_EQ(r->RecNo(), 2);
  EXPECT_EQ(Text(r->FieldValue(1)), "a");
  // After the sort the written 3 is the highest value and sits last, at index 4, so the search
  // follows the new order.
  EXPECT_EQ(r->findrows({0}, {"3"}, true, 0, true, false, false), 4);
  r->SortBy({0}, {true}, false);
  EXPECT_EQ(Column(*r, 1), (V{"e", "b", "a", "d", "f"}));
  // First and Next walk the sorted list: descending it reads 3, 2, 1, 0, NULL, so one step leads
  // to 2.
  r->First();
  r->Next();
  EXPECT_EQ(Text(r->FieldValue(0)), "2");
}

TEST(ResultSearch, Findrows) {
  auto r = Stored({Col(MYSQL_TYPE_LONG), Col(MYSQL_TYPE_VAR_STRING), Col(MYSQL_TYPE_DATETIME), Col(MYSQL_TYPE_VARCHAR)},
                  {{"123", "abcd", "2024-01-01 10:00:00", "v"},
                   {"120", "121", std::nullopt, "w"},
                   {"12", "12", "2024-03-01 00:00:00", "x"},
                   {"-5", "\xC3\xA9t\xC3\xA9", "2025-01-01 00:00:00", "y"}});
  struct Case {
    const char* what;
    std::vector<Integer> fields; std::vector<String> values;
    bool caseSen; bool strict; bool stopOnHigher; Integer expected;
  };
  // Integers match whole, so 12 skips 123 and finds row 2. Text without strict matches a prefix,
  // so 12 finds 121 in row 1, and strict moves on to row 2. The pattern a%c finds abcd although a
  // d follows, because the non-strict match leaves the tail open. An empty value matches nothing,
  // and with several keys a single row must satisfy all of them.
  const Case cases[] = {
      {"INT exact", {0}, {"12"}, true, false, false, 2},
      {"INT exact, no prefix", {0}, {"1"}, true, false, false, -1},
      {"VARCHAR prefix", {1}, {"12"}, true, false, false, 1},
      {"VARCHAR strict", {1}, {"12"}, true, true, false, 2},
      {"VARCHAR wildcard", {1}, {"a%c"}, true, false, false, 0},
      {"VARCHAR one-character wildcard", {1}, {"a?c"}, true, false, false, 0},
      {"empty value", {1}, {""}, true, false, false, -1},
      {"case-insensitive UTF-8", {1}, {"\xC3\x89T\xC3\x89"}, false, false, false, 3},
      {"case-sensitive UTF-8", {1}, {"\xC3\x89T\xC3\x89"}, true, false, false, -1},
      {"DATETIME prefix", {2}, {"2024-03"}, true, false, false, 2},
      {"two keys", {0, 1}, {"120", "121"}, true, false, false, 1},
      {"two keys, second differs", {0, 1}, {"120", "abcd"}, true, false, false, -1},
      {"negative INT", {0}, {"-5"}, true, false, false, 3},
      {"a type without comparison", {3}, {"v"}, true, false, false, -1},
      {"a type without comparison, strict", {3}, {"v"}, true, true, false, 0},
      {"no fields", {}, {}, true, false, false, -1},
      {"out-of-range column", {9}, {"x"}, true, false, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r->findrows(c.fields, c.values, c.caseSen, 0, c.strict, true, c.stopOnHigher),
              c.expected)
        << c.what;
  // The cursor does not move.
  EXPECT_EQ(r->RecNo(), 0);
}

TEST(ResultSearch, StopOnHigher) {
  auto names = Stored({Col(MYSQL_TYPE_VAR_STRING)}, {{"anna"}, {"bert"}, {"carl"}});
  EXPECT_EQ(names->findrows({0}, {"b"}, true, 0, false, true, true), 1);
  // With the last flag set, a search in ascending rows ends at the first row not below the value.
  // bert is below bz, so it stops at carl, index 2. Nothing reaches d, which gives -1.
  EXPECT_EQ(names->findrows({0}, {"bz"}, true, 0, false, true, true), 2);
  EXPECT_EQ(names->findrows({0}, {"d"}, true, 0, false, true, true), -1);
  // An empty value stops at the first row here, whereas the same value without this flag finds
  // nothing.
  EXPECT_EQ(names->findrows({0}, {""}, true, 0, false, true, true), 0);
  // Integers order by value, so -7 stops at -5 and not at -10.
  auto ints = Stored({Col(MYSQL_TYPE_LONG)}, {{"-10"}, {"-5"}, {"3"}});
  EXPECT_EQ(ints->findrows({0}, {"-7"}, true, 0, false, true, true), 1);
  EXPECT_EQ(ints->findrows({0}, {"-5"}, true, 0, false, true, true), 1);
  EXPECT_EQ(ints->findrows({0}, {"4"}, true, 0, false, true, true), -1);
  auto empty = Stored({Col(MYSQL_TYPE_LONG)}, {});
  EXPECT_EQ(empty->findrows({0}, {"1"}, true, 0, false, true, true), -1);
}

}  // namespace
