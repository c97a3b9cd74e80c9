#pragma once
// The exception hierarchy of the run-time layer. Every exception of the library
// derives from Exception; the silent ones (that a default handler shows nothing
// for) derive from EAbort.
#include <exception>
#include <utility>
#include "framework/rtl/Format.h"
#include "framework/rtl/Types.h"

namespace tarn {

class Exception : public std::exception {
 public:
  explicit Exception(String msg) : FMessage(std::move(msg)) {}
  template <typename... Args>
  static Exception CreateFmt(const String& fmt, const Args&... args) {
    return Exception(Format(fmt, args...));
  }
  const char* what() const noexcept override { return FMessage.c_str(); }
  const String& Message() const { return FMessage; }
  void SetMessage(String m) { FMessage = std::move(m); }
  virtual ~Exception() = default;

 private:
  String FMessage;
};

// Silent exception: an application's default error handler shows nothing.
class EAbort : public Exception {
 public:
  using Exception::Exception;
  EAbort() : Exception("Operation aborted") {}
};

class EConvertError : public Exception { public: using Exception::Exception; };
class EListError : public Exception { public: using Exception::Exception; };
class EVariantError : public Exception { public: using Exception::Exception; };
class EStreamError : public Exception { public: using Exception::Exception; };
class EOSError : public Exception {
 public:
  EOSError(String msg, int code) : Exception(std::move(msg)), ErrorCode(code) {}
  explicit EOSError(String msg) : Exception(std::move(msg)) {}
  int ErrorCode = 0;
};
class EDatabaseError : public Exception { public: using Exception::Exception; };
class EInvalidCast : public Exception { public: using Exception::Exception; };
inline constexpr const char* SInvalidCast = "Invalid class typecast";

// Raises EAbort: the silent way out of an operation.
[[noreturn]] void Abort();

// True when an application's default error handler should show nothing for e.
bool IsSilentException(const std::exception& e);

}  // namespace tarn
