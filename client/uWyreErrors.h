#pragma once
// The client error table: numbers 2000 to 2020 and their printf-style texts.
// Placeholders are filled with the host, port or error numbers at the place
// of use (Format).
#include "framework/rtl/Types.h"

namespace tarn {

constexpr Cardinal CR_MIN_ERROR = 2000;
constexpr Cardinal CR_MAX_ERROR = 2020;

constexpr Cardinal CR_UNKNOWN_ERROR = 2000;
constexpr Cardinal CR_SOCKET_CREATE_ERROR = 2001;
constexpr Cardinal CR_CONNECTION_ERROR = 2002;
constexpr Cardinal CR_CONN_HOST_ERROR = 2003;
constexpr Cardinal CR_IPSOCK_ERROR = 2004;
constexpr Cardinal CR_UNKNOWN_HOST = 2005;
constexpr Cardinal CR_SERVER_GONE_ERROR = 2006;
constexpr Cardinal CR_VERSION_ERROR = 2007;
constexpr Cardinal CR_OUT_OF_MEMORY = 2008;
constexpr Cardinal CR_WRONG_HOST_INFO = 2009;
constexpr Cardinal CR_LOCALHOST_CONNECTION = 2010;
constexpr Cardinal CR_TCP_CONNECTION = 2011;
constexpr Cardinal CR_SERVER_HANDSHAKE_ERR = 2012;
constexpr Cardinal CR_SERVER_LOST = 2013;
constexpr Cardinal CR_COMMANDS_OUT_OF_SYNC = 2014;
constexpr Cardinal CR_NAMEDPIPE_CONNECTION = 2015;
constexpr Cardinal CR_NAMEDPIPEWAIT_ERROR = 2016;
constexpr Cardinal CR_NAMEDPIPEOPEN_ERROR = 2017;
constexpr Cardinal CR_NAMEDPIPESETSTATE_ERROR = 2018;
constexpr Cardinal CR_CANT_READ_CHARSET = 2019;
constexpr Cardinal CR_NET_PACKET_TOO_LARGE = 2020;

// Server error number kept for a command larger than the allowed packet size
// (reported with the text of CR_NET_PACKET_TOO_LARGE).
constexpr Cardinal ER_NET_PACKET_TOO_LARGE = 1153;
// The server's number for an XA identifier it does not know.
constexpr Cardinal ER_XAER_NOTA = 1397;

// A TLS connection asked for could not be made; its text is
// kSSLConnectionErrorText with the reason.
constexpr Cardinal CR_SSL_CONNECTION_ERROR = 2026;
inline constexpr const char* kSSLConnectionErrorText = "SSL connection error: %s";

// A prepared statement of a session the connection lost: never sent (2006).
inline constexpr const char* SStatementOfLostSession =
    "The statement was prepared on a connection that was lost; prepare it again";

constexpr int CLIENT_ERROR_COUNT = 21;

// Entry N - 2000 is the text of client error N.
extern const char* const client_errors[CLIENT_ERROR_COUNT];

// The table text of client error N; the text of 2000 for a number outside
// 2000..2020.
String ClientErrorText(Cardinal N);

}  // namespace tarn
