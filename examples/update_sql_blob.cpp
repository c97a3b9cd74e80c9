// An update object, TMySQLUpdateSQL, and the blob stream, TMySQLBlobStream:
// the query's edits are written by statements of the application's own
// (here an UPDATE that also stamps the row, and an INSERT), and a binary
// value is written and read through a stream, in pieces, as a large file
// would be.
#include <cstdio>
#include <memory>
#include <string>

#include "ExampleServer.h"

using namespace tarn;

namespace {

void UpdateSqlBlob(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_update_sql");
  Db.Execute("CREATE TABLE doc (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, body LONGBLOB, revision INT NOT NULL)");
  Db.Execute("INSERT INTO doc VALUES (1, 'empty.bin', NULL, 0)");

  // :name is the value being written, :OLD_id the value as it was read, so
  // a changed key still finds its row.
  TMySQLUpdateSQL writer;
  writer.ModifySQL()->SetText(
      "UPDATE doc SET name = :name, body = :body, revision = revision + 1 WHERE id = :OLD_id");
  writer.InsertSQL()->SetText("INSERT INTO doc (id, name, body, revision) VALUES (:id, :name, :body, 1)");

  TMySQLQuery docs;
  docs.SetDatabase(&Db);
  docs.SQL()->SetText("SELECT id, name, body FROM doc ORDER BY id");
  docs.SetUpdateObject(&writer);
  docs.Open();

  // Every byte value, zero bytes included, in 64-byte pieces.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  docs.Edit();
  docs.FieldByName("name")->SetAsString("all-bytes.bin");
  {
    std::unique_ptr<TStream> s = docs.CreateBlobStream(docs.FieldByName("body"), bmWrite);
    example::Expect(dynamic_cast<TMySQLBlobStream*>(s.get()) != nullptr, "a blob stream of the dataset");
    for (size_t at = 0; at < bytes.size(); at += 64) s->WriteBuffer(bytes.data() + at, 64);
  }  // the stream is done with before the post
  docs.Post();

  // A new row through the INSERT text.
  docs.Append();
  docs.FieldByName("id")->SetAsInteger(2);
  docs.FieldByName("name")->SetAsString("hello.txt");
  {
    std::unique_ptr<TStream> s = docs.CreateBlobStream(docs.FieldByName("body"), bmWrite);
    s->WriteBuffer("hello, world\n", 13);
  }
  docs.Post();

  bool found = false;
  const String stored = Db.SelectString(
      "SELECT CONCAT(name, ' ', LENGTH(body), ' bytes, md5 ', MD5(body), ', revision ', revision) FROM doc "
      "WHERE id = 1", found, 0);
  std::printf("Server row 1: %s\n", stored.c_str());
  // The MD5 of the bytes 0 to 255, worked out independently.
  example::Expect(stored == "all-bytes.bin 256 bytes, md5 e2c865db4162bed963bfaa9ef6ac18f0, revision 1",
                  "the blob stored whole by the update object");
  std::printf("Server row 2: %s\n",
              Db.SelectString("SELECT CONCAT(name, ' revision ', revision) FROM doc WHERE id = 2", found, 0).c_str());

  // Reading back through a stream, from a position, as a viewer would.
  docs.Close();
  docs.Open();
  {
    std::unique_ptr<TStream> s = docs.CreateBlobStream(docs.FieldByName("body"), bmRead);
    s->Seek(250, soFromBeginning);
    unsigned char tail[16] = {};
    const Int64 n = s->Read(tail, sizeof tail);
    std::printf("Blob of row 1: %lld bytes; from 250 on:", static_cast<long long>(s->Size()));
    for (Int64 i = 0; i < n; ++i) std::printf(" %02x", tail[i]);
    std::printf("\n");
    example::Expect(s->Size() == 256 && n == 6 && tail[0] == 250 && tail[5] == 255, "the last six bytes");
  }
  docs.Close();
  docs.SetUpdateObject(nullptr);
}

}  // namespace

int main() { return example::Run("Update SQL with a blob stream", UpdateSqlBlob); }
