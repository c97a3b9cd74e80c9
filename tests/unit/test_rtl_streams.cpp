// Streams: seek and read bounds, growth on write, buffer errors, copying,
// file streams and their open errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"

using namespace tarn;

namespace {

template <typename F>
String StreamErrorText(F f) {
  try {
    f();
  } catch (const EStreamError& e) {
    return e.Message();
  }
  return "<no EStreamError>";
}

// A scratch directory removed with its files afterwards.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn_streams_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
  }
  void TearDown() override {
    for (const String& f : FFiles) ::unlink(f.c_str());
    ::rmdir(FDir.c_str());
  }
  String Path(const String& name) {
    FFiles.push_back(FDir + "/" + name);
    return FFiles.back();
  }
  String FDir;
  std::vector<String> FFiles;
};

String ReadFile(const String& path) {
  std::ifstream f(path, std::ios::binary);
  return String(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(RtlMemoryStream, SeekAndReadStayInBounds) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(m.Size(), 5);

  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 4), 0);  // at the end
  EXPECT_EQ(m.Seek(-2, soFromEnd), 3);
  EXPECT_EQ(m.Read(buf, 10), 2);  // only what is left
  EXPECT_EQ(String(buf, 2), "lo");
  EXPECT_EQ(m.Seek(1, soFromBeginning), 1);
  EXPECT_EQ(m.Seek(2, soFromCurrent), 3);
  EXPECT_EQ(m.Seek(-1, soFromBeginning), -1);  // before the start: refused
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(m.Seek(-4, soFromCurrent), -1);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(m.Read(buf, -1), 0);

  EXPECT_EQ(m.Seek(10, soFromBeginning), 10);  // past the end is allowed
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Size(), 5);
  m.WriteBuffer("!", 1);  // writing there fills the gap with zeros
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(String(reinterpret_cast<const char*>(m.Memory()), 11), String("hello\0\0\0\0\0!", 11));

  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);  // the position came back inside
  EXPECT_EQ(String(reinterpret_cast<const char*>(m.Memory()), 2), "he");
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(RtlMemoryStream, BufferErrors) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(1);
  char buf[4];
  EXPECT_EQ(StreamErrorText([&] { m.ReadBuffer(buf, 3); }), "Stream read error");
  m.SetPosition(0);
  m.ReadBuffer(buf, 3);
  EXPECT_EQ(String(buf, 3), "abc");
  m.ReadBuffer(buf, 0);  // nothing asked, nothing raised
}

TEST(RtlMemoryStream, ReadIntoAByteArrayAtAnOffset) {
  TStringStream s("abcdef");
  struct Case {
    Int64 Offset, Count, Expected;
    TBytes After;
  };
  // A four-byte array of 'x', read from the stream's start each time.
  const std::vector<Case> cases = {
      {1, 2, 2, {'x', 'a', 'b', 'x'}},   // inside the array
      {2, 10, 2, {'x', 'x', 'a', 'b'}},  // cut at the array's end, not the stream's
      {0, 0, 0, {'x', 'x', 'x', 'x'}},
      {4, 1, 0, {'x', 'x', 'x', 'x'}},   // at the end of the array
      {-1, 2, 0, {'x', 'x', 'x', 'x'}},
  };
  for (const Case& c : cases) {
    TBytes buf(4, 'x');
    s.SetPosition(0);
    // Through the base class, as a caller holding any stream reads.
    TStream& base = s;
    EXPECT_EQ(base.Read(buf, c.Offset, c.Count), c.Expected) << c.Offset << "," << c.Count;
    EXPECT_EQ(buf, c.After) << c.Offset << "," << c.Count;
    EXPECT_EQ(s.Position(), c.Expected);
  }
  // Near the stream's end only what is left; the derived class offers it too.
  TBytes buf(4, 'x');
  s.SetPosition(5);
  EXPECT_EQ(s.Read(buf, 0, 4), 1);
  EXPECT_EQ(buf, (TBytes{'f', 'x', 'x', 'x'}));
}

TEST(RtlMemoryStream, BytesStringAndCopy) {
  TBytesStream b(TBytes{1, 2, 3});
  EXPECT_EQ(b.Size(), 3);
  EXPECT_EQ(b.Position(), 0);
  b.Seek(0, soFromEnd);
  uint8_t four = 4;
  b.WriteBuffer(&four, 1);
  EXPECT_EQ(b.Bytes(), (TBytes{1, 2, 3, 4}));  // exactly Size bytes

  TStringStream s("abc\xC3\xA4");
  EXPECT_EQ(s.DataString(), "abc\xC3\xA4");
  s.SetPosition(1);
  EXPECT_EQ(s.ReadString(2), "bc");
  EXPECT_EQ(s.ReadString(100), "\xC3\xA4");
  EXPECT_EQ(s.ReadString(1), "");
  s.WriteString("!");
  EXPECT_EQ(s.DataString(), "abc\xC3\xA4!");

  TMemoryStream dst;
  s.SetPosition(3);
  EXPECT_EQ(dst.CopyFrom(&s, 0), 6);  // 0: everything, from the start
  EXPECT_EQ(String(reinterpret_cast<const char*>(dst.Memory()), 6), "abc\xC3\xA4!");
  s.SetPosition(1);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(&s, 2), 2);
  EXPECT_EQ(String(reinterpret_cast<const char*>(part.Memory()), 2), "bc");
  s.SetPosition(4);
  EXPECT_EQ(StreamErrorText([&] { part.CopyFrom(&s, 10); }), "Stream read error");

  // A large copy crosses the copy buffer's size.
  TMemoryStream big, bigCopy;
  String data(200000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  big.WriteBuffer(data.data(), static_cast<Int64>(data.size()));
  bigCopy.CopyFrom(&big, 0);
  EXPECT_EQ(String(reinterpret_cast<const char*>(bigCopy.Memory()), data.size()), data);
}

TEST_F(FileStreamTest, CreateWriteReopenRead) {
  const String path = Path("data.bin");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    f.SetSize(6);
    EXPECT_EQ(f.Size(), 6);
    EXPECT_EQ(f.Position(), 6);
  }
  EXPECT_EQ(ReadFile(path), "012345");
  {
    TFileStream f(path, fmOpenReadWrite);
    EXPECT_EQ(f.Seek(-2, soFromEnd), 4);
    f.WriteBuffer("XYZ", 3);
  }
  EXPECT_EQ(ReadFile(path), "0123XYZ");
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    char buf[8];
    EXPECT_EQ(f.Read(buf, 8), 7);
    EXPECT_EQ(f.Read(buf, 8), 0);
    EXPECT_EQ(f.Seek(-1, soFromBeginning), -1);
    EXPECT_EQ(StreamErrorText([&] { f.WriteBuffer("a", 1); }), "Stream write error");
  }
  {
    TFileStream f(path, fmCreate);  // truncates
    EXPECT_EQ(f.Size(), 0);
  }
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileStreamTest, OpenErrorsNameTheFileAndTheReason) {
  const String missing = FDir + "/missing.txt";
  EXPECT_EQ(StreamErrorText([&] { TFileStream f(missing, fmOpenRead); }),
            "Cannot open file \"" + missing + "\". No such file or directory");
  const String inMissingDir = FDir + "/no/dir.txt";
  EXPECT_EQ(StreamErrorText([&] { TFileStream f(inMissingDir, fmCreate); }),
            "Cannot create file \"" + inMissingDir + "\". No such file or directory");
  EXPECT_EQ(StreamErrorText([&] { TFileStream f(FDir, fmOpenWrite); }),
            "Cannot open file \"" + FDir + "\". Is a directory");
}

TEST_F(FileStreamTest, MemoryStreamLoadsAndSavesFiles) {
  const String path = Path("mem.bin");
  TMemoryStream m;
  m.WriteBuffer("abc\0def", 7);
  m.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), String("abc\0def", 7));

  TMemoryStream n;
  n.WriteBuffer("old content that is longer", 26);
  n.LoadFromFile(path);
  EXPECT_EQ(n.Size(), 7);
  EXPECT_EQ(n.Position(), 0);
  EXPECT_EQ(std::memcmp(n.Memory(), "abc\0def", 7), 0);
  EXPECT_THROW(n.LoadFromFile(FDir + "/none"), EStreamError);
}
