#pragma once
// Exception classes of the library. EMySQLException is the engine's silent
// internal exception, turned into a status code at the engine's call surface;
// ETarnwellException and its descendants are the visible errors.
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Types.h"

namespace tarn {

class ETarnwellException : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A database error with the engine status and the server's or client's error
// number.
class EMySQLDatabaseError : public ETarnwellException {
 public:
  // With NativeError >= 1 and a text: "MySQL Error Code: (<NativeError>)" CR LF
  // Msg. Otherwise "DBI Error Code: (<ErrorCode>)" CR LF Msg and a blank CR LF
  // the status text, and MySQLErrorCode is 0.
  EMySQLDatabaseError(const String& Msg, Integer NativeError, Word ErrorCode);
  // The text as given; both codes 0.
  explicit EMySQLDatabaseError(const String& Msg);
  // "MySQL Error(<NativeError>): <Msg>"; ErrorCode 0.
  EMySQLDatabaseError(Integer NativeError, const String& Msg);

  Word ErrorCode() const { return FErrorCode; }
  Integer MySQLErrorCode() const { return FMySQLErrorCode; }

 protected:
  Word FErrorCode = 0;
  Integer FMySQLErrorCode = 0;
};

class EMySQLStoredProcError : public EMySQLDatabaseError {
 public:
  using EMySQLDatabaseError::EMySQLDatabaseError;
};

class ETarnBatchExecutorError : public EMySQLDatabaseError {
 public:
  using EMySQLDatabaseError::EMySQLDatabaseError;
};

// A query dataset asked for a result set that the reply does not have.
class ENoResultSet : public ETarnwellException {
 public:
  // The second argument is not used.
  explicit ENoResultSet(Integer ResultSetNo, Int64 Unused = 0);
  Integer RequestedMultiResultsetNo() const { return FRequestedMultiResultsetNo; }

 private:
  Integer FRequestedMultiResultsetNo;
};

class ETarnDirectQueryException : public ETarnwellException {
 public:
  using ETarnwellException::ETarnwellException;
};

// The engine's internal exception; silent, its message is never shown.
class EMySQLException : public EAbort {
 public:
  // An engine status only (BDE() true), with an empty message.
  static EMySQLException Status(Word BDEErrorCode);
  // An engine status with the server's or client's text kept as MySQLErrorMsg.
  static EMySQLException Status(Word BDEErrorCode, const String& MySQLErrorMsg);
  // A server or client error: the message and MySQLErrorMsg are Msg; the status
  // is 0x2702 (invalid parameter) for a non-zero number, else 0.
  static EMySQLException Native(Cardinal MySQLErrorCode, const String& Msg);
  // As above, then MySQLErrorMsg := MySQLErrorMsg and the status is 1001.
  static EMySQLException Native(Cardinal MySQLErrorCode, const String& Msg,
                                const String& MySQLErrorMsg);

  Cardinal MySQLErrorCode() const { return FMySQLErrorCode; }
  Word BDEErrorCode() const { return FBDEErrorCode; }
  bool BDE() const { return FBDE; }
  const String& MySQLErrorMsg() const { return FMySQLErrorMsg; }
  const String& GetNativeErrorMsg() const { return FMySQLErrorMsg; }

 private:
  EMySQLException(String Message, Cardinal MySQLErrorCode, Word BDEErrorCode, bool BDE,
                  String MySQLErrorMsg);

  Cardinal FMySQLErrorCode;
  Word FBDEErrorCode;
  bool FBDE;
  String FMySQLErrorMsg;
};

}  // namespace tarn
