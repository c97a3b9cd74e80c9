#pragma once
// Byte streams: the abstract TStream, memory-backed streams (TMemoryStream,
// TBytesStream, TStringStream) and TFileStream over a POSIX descriptor.
#include "framework/rtl/Persistent.h"
#include "framework/rtl/Types.h"

namespace tarn {

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
constexpr TSeekOrigin soBeginning = soFromBeginning;
constexpr TSeekOrigin soCurrent = soFromCurrent;
constexpr TSeekOrigin soEnd = soFromEnd;

class TStream : public TObject {
 public:
  // Reads up to Count bytes into Buffer; the number read (0 at the end or for
  // Count <= 0).
  virtual Int64 Read(void* Buffer, Int64 Count) = 0;
  // Up to Count bytes into Buffer from index Offset on, through the pointer
  // form; never past Buffer's end (an Offset outside it reads nothing).
  Int64 Read(TBytes& Buffer, Int64 Offset, Int64 Count);
  // Writes up to Count bytes; the number written.
  virtual Int64 Write(const void* Buffer, Int64 Count) = 0;
  // Moves the position; the new position, or -1 (position unchanged) when the
  // target would lie before the start or the system refuses.
  virtual Int64 Seek(Int64 Offset, TSeekOrigin Origin) = 0;

  Int64 Position() { return Seek(0, soFromCurrent); }
  void SetPosition(Int64 Pos) { Seek(Pos, soFromBeginning); }
  virtual Int64 Size();
  // Sets the size; the position stays unless it lay past the new end.
  virtual void SetSize(Int64 NewSize);

  // Read/Write for exactly Count bytes, or raise EStreamError "Stream read
  // error" / "Stream write error".
  void ReadBuffer(void* Buffer, Int64 Count);
  void WriteBuffer(const void* Buffer, Int64 Count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source
  // from its start. The number of bytes copied.
  Int64 CopyFrom(TStream* Source, Int64 Count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  using TStream::Read;
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  Int64 Size() override { return static_cast<Int64>(FData.size()); }
  void SetSize(Int64 NewSize) override;

  // The first byte of the data (Size() bytes); valid until the size changes.
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  void Clear();
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);

 protected:
  TBytes FData;  // exactly Size() bytes
  Int64 FPosition = 0;
};

class TBytesStream : public TMemoryStream {
 public:
  explicit TBytesStream(TBytes ABytes = {}) { FData = std::move(ABytes); }
  // The stream's data, exactly Size() bytes.
  const TBytes& Bytes() const { return FData; }
};

class TStringStream : public TBytesStream {
 public:
  explicit TStringStream(const String& AString = String())
      : TBytesStream(TBytes(AString.begin(), AString.end())) {}
  // The whole data as text (its bytes unchanged).
  String DataString() const { return String(FData.begin(), FData.end()); }
  // Up to Count bytes from the position, as text.
  String ReadString(Int64 Count);
  void WriteString(const String& AString) { WriteBuffer(AString.data(), static_cast<Int64>(AString.size())); }
};

// File open modes: the access in the low two bits; fmCreate creates or
// truncates and opens for reading and writing. The share bits are accepted
// and ignored.
constexpr Word fmOpenRead = 0x0000;
constexpr Word fmOpenWrite = 0x0001;
constexpr Word fmOpenReadWrite = 0x0002;
constexpr Word fmShareCompat = 0x0000;
constexpr Word fmShareExclusive = 0x0010;
constexpr Word fmShareDenyWrite = 0x0020;
constexpr Word fmShareDenyRead = 0x0030;
constexpr Word fmShareDenyNone = 0x0040;
constexpr Word fmCreate = 0xFF00;

class TFileStream : public TStream {
 public:
  // Raises EStreamError "Cannot create file \"%s\". %s" or "Cannot open file
  // \"%s\". %s" with the system's reason.
  TFileStream(const String& AFileName, Word Mode, unsigned Rights = 0666);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  using TStream::Read;
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  Int64 Size() override;
  // Raises EStreamError with the system's reason when the file cannot be resized.
  void SetSize(Int64 NewSize) override;

  const String& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

 private:
  String FFileName;
  int FHandle = -1;
};

// The system's text for an errno value, in English whatever the locale.
String SysErrorText(int ErrorCode);

}  // namespace tarn
