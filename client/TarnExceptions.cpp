/*
 * Builds the texts and codes of the library's exceptions. Visible errors derive their message from
 * a server number, an engine status or a caller's text, while EMySQLException's factories only
 * pair codes with text through one private constructor, so that the engine can turn them into a
 * status.
 */
#include "client/TarnExceptions.h"

#include <utility>

#include "client/TarnTypes_Base.h"
#include "framework/rtl/Format.h"

namespace tarn {

namespace {

String BuildDatabaseErrorText(const String& Msg, Integer NativeError, Word ErrorCode,
                              Integer& MySQLErrorCode) {
  String text;
  // A number without a text takes the status form too, and the number is then reported as 0.
  if (!Msg.empty() && NativeError >= 1) {
    MySQLErrorCode = NativeError;
    text = Format(SMySQLErrorCode, std::to_string(NativeError)) + "\r\n" + Msg;
  } else {
    MySQLErrorCode = 0;
    // Status 0x2728 with Msg "x" gives "DBI Error Code: (10024)", then "x " and "Table does not
    // exist." on lines of their own.
    text = Format(String(SDBIErrorCode) + "\r\n%s \r\n%s", std::to_string(ErrorCode), Msg,
                  GetBDEErrorMessage(ErrorCode));
  }
  if (text.empty()) text = Format(SInterfaceError, ErrorCode);
  return text;
}

}  // namespace

EMySQLDatabaseError::EMySQLDatabaseError(const String& Msg, Integer NativeError, Word ErrorCode)
    : ETarnwellException(String()), FErrorCode(ErrorCode) {
  // The text is built in the body because the helper also writes FMySQLErrorCode, whose default
  // initializer runs after the base class and would reset it to 0.
  SetMessage(BuildDatabaseErrorText(Msg, NativeError, ErrorCode, FMySQLErrorCode));
}

EMySQLDatabaseError::EMySQLDatabaseError(const String& Msg) : ETarnwellException(Msg) {}

EMySQLDatabaseError::EMySQLDatabaseError(Integer NativeError, const String& Msg)
    : ETarnwellException(Format(SMySQLError, NativeError, Msg)),
      FErrorCode(0),
      FMySQLErrorCode(NativeError) {}

ENoResultSet::ENoResultSet(Integer ResultSetNo, Int64 /*Unused*/)
    : ETarnwellException(Format(SNoResultSetError, ResultSetNo)),
      FRequestedMultiResultsetNo(ResultSetNo) {}

EMySQLException::EMySQLException(String Message, Cardinal MySQLErrorCode, Word BDEErrorCode,
                                 bool BDE, String MySQLErrorMsg)
    : EAbort(std::move(Message)),
      FMySQLErrorCode(MySQLErrorCode),
      FBDEErrorCode(BDEErrorCode),
      FBDE(BDE),
      FMySQLErrorMsg(std::move(MySQLErrorMsg)) {}

EMySQLException EMySQLException::Status(Word BDEErrorCode) {
  return EMySQLException(String(), 0, BDEErrorCode, true, String());
}

EMySQLException EMySQLException::Status(Word BDEErrorCode, const String& MySQLErrorMsg) {
  return EMySQLException(String(), 0, BDEErrorCode, true, MySQLErrorMsg);
}

EMySQLException EMySQLException::Native(Cardinal MySQLErrorCode, const String& Msg) {
  return EMySQLException(Msg, MySQLErrorCode, MySQLErrorCode != 0 ? DBIERR_INVALIDPARAM : 0,
                         false, Msg);
}

EMySQLException EMySQLException::Native(Cardinal MySQLErrorCode, const String& Msg,
                                        const String& MySQLErrorMsg) {
  // The status is 1001 even for number 0, where the two-argument form gives 0.
  return EMySQLException(Msg, MySQLErrorCode, DBIERR_NATIVE, false, MySQLErrorMsg);
}

}  // namespace tarn
