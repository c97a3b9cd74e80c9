/*
 * Implements byte streams over a memory buffer and over a POSIX file descriptor, plus shared
 * helpers that need only Read, Write and Seek. Read and Write return the number of bytes moved,
 * which may fall short. ReadBuffer and WriteBuffer turn a shortfall into EStreamError, and
 * CopyFrom and the memory stream's load and save rely on them for that. Position is shared state:
 * reads, writes and seeks move it, so the order of calls matters.
 */
#include "framework/rtl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"

namespace tarn {

namespace {
constexpr Int64 kCopyChunk = 64 * 1024;
}  // namespace

// Codes without a description, and builds without strerrordesc_np, fall through to the numeric
// text.
String SysErrorText(int ErrorCode) {
  // strerror follows LC_MESSAGES; the untranslated description does not.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* d = strerrordesc_np(ErrorCode)) return d;
#endif
  return Format("System error %d", ErrorCode);
}

// ---- TStream ---------------------------------------------------------------

Int64 TStream::Size() {
  // Measures by seeking to the end, so the old position is saved first and restored afterwards.
  Int64 pos = Seek(0, soFromCurrent);
  Int64 size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::SetSize(Int64) {}

Int64 TStream::Read(TBytes& Buffer, Int64 Offset, Int64 Count) {
  const Int64 size = static_cast<Int64>(Buffer.size());
  // Rejects a bad Offset before the pointer is formed. The count is then clipped to the buffer: 10
  // bytes with Offset 8 and Count 5 asks for 2.
  if (Offset < 0 || Offset >= size || Count <= 0) return 0;
  return Read(Buffer.data() + Offset, std::min(Count, size - Offset));
}

void TStream::ReadBuffer(void* Buffer, Int64 Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, Int64 Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError(SWriteError);
}

Int64 TStream::CopyFrom(TStream* Source, Int64 Count) {
  // A Count of 0 means the whole source from its beginning; a positive Count copies from the
  // source's current position.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  if (Count <= 0) return 0;
  Int64 result = Count;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(std::min(Count, kCopyChunk))]);
  while (Count > 0) {
    Int64 n = std::min(Count, kCopyChunk);
    // A source that ends early throws here, with the earlier chunks already written. 150000 bytes
    // go as 65536, 65536 and 18928.
    Source->ReadBuffer(buf.get(), n);
    WriteBuffer(buf.get(), n);
    Count -= n;
  }
  return result;
}

// ---- TMemoryStream -----------------------------------------------------------

Int64 TMemoryStream::Read(void* Buffer, Int64 Count) {
  Int64 size = Size();
  // Seek allows a position past the end, so this test also keeps the subtraction below positive.
  if (Count <= 0 || FPosition >= size) return 0;
  Int64 n = std::min(Count, size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

Int64 TMemoryStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  // Keeps the sum below from overflowing; the 0 returned makes WriteBuffer throw.
  if (FPosition > std::numeric_limits<Int64>::max() - Count) return 0;
  // With size 4 and position 10, writing 3 bytes gives end 13 and zeros in bytes 4 to 9.
  Int64 end = FPosition + Count;
  // Writing past the end fills the gap with zeros.
  if (end > Size()) FData.resize(static_cast<size_t>(end), 0);
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

Int64 TMemoryStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  Int64 base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPosition : Size();
  // base is never negative, so only a positive Offset can overflow. A refused seek leaves
  // FPosition as it was.
  if ((Offset > 0 && base > std::numeric_limits<Int64>::max() - Offset) || base + Offset < 0)
    return -1;
  FPosition = base + Offset;
  return FPosition;
}

void TMemoryStream::SetSize(Int64 NewSize) {
  if (NewSize < 0) NewSize = 0;
  FData.resize(static_cast<size_t>(NewSize), 0);
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone keeps the capacity; this asks for the memory back.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  Int64 n = Stream->Size();
  // Sizes the buffer first, because ReadBuffer writes straight into it.
  SetSize(n);
  if (n != 0) Stream->ReadBuffer(FData.data(), n);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream* Stream) {
  // Saves the whole content whatever FPosition is, and leaves FPosition alone.
  if (!FData.empty()) Stream->WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

void TMemoryStream::SaveToFile(const String& FileName) {
  TFileStream f(FileName, fmCreate);
  SaveToStream(&f);
}

String TStringStream::ReadString(Int64 Count) {
  // Clamped to 0 because the position may lie past the end.
  Int64 avail = std::max<Int64>(0, Size() - FPosition);
  Int64 n = std::max<Int64>(0, std::min(Count, avail));
  String s(static_cast<size_t>(n), '\0');
  if (n > 0) Read(s.data(), n);
  return s;
}

// ---- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(const String& AFileName, Word Mode, unsigned Rights)
    : FFileName(AFileName) {
  // Creating empties an existing file. Rights applies only to a new file and is reduced by the
  // umask.
  if ((Mode & fmCreate) == fmCreate) {
    FHandle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                     static_cast<mode_t>(Rights));
    if (FHandle < 0) throw EStreamError(Format(SFCreateErrorEx, AFileName, SysErrorText(errno)));
  } else {
    // The low two bits choose the access; any value but the two tested opens read-only.
    int access = (Mode & 3) == fmOpenWrite ? O_WRONLY
                 : (Mode & 3) == fmOpenReadWrite ? O_RDWR
                                                 : O_RDONLY;
    FHandle = ::open(AFileName.c_str(), access | O_CLOEXEC);
    if (FHandle < 0) throw EStreamError(Format(SFOpenErrorEx, AFileName, SysErrorText(errno)));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

Int64 TFileStream::Read(void* Buffer, Int64 Count) {
  Int64 done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    // Loops because one call may return less than asked. A signal retries; end of file or an error
    // ends the loop with the count so far.
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<Int64>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

Int64 TFileStream::Write(const void* Buffer, Int64 Count) {
  Int64 done = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n =
        ::write(FHandle, p + done, static_cast<size_t>(std::min<Int64>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

Int64 TFileStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  int whence = Origin == soFromBeginning ? SEEK_SET : Origin == soFromCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<Int64>(r);
}

Int64 TFileStream::Size() {
  // fstat leaves the file offset alone, unlike the seeking fallback.
  struct stat st;
  if (::fstat(FHandle, &st) != 0) return TStream::Size();
  return static_cast<Int64>(st.st_size);
}

void TFileStream::SetSize(Int64 NewSize) {
  Int64 pos = Position();
  // A negative size never reaches ftruncate, so errno is not set and EINVAL stands in.
  if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EStreamError(SysErrorText(NewSize < 0 ? EINVAL : errno));
  // ftruncate does not move the offset, so a position beyond the new end is pulled back, as in
  // TMemoryStream.
  if (pos > NewSize) Seek(NewSize, soFromBeginning);
}

}  // namespace tarn
