#pragma once
// Constants of the MySQL client/server protocol shared by the socket, packet
// and client layers: stream kinds, command bytes, capability and status flags,
// column types and flags, refresh options and packet framing values.
#include "framework/rtl/Types.h"

namespace tarn {

// Kind of byte stream a connection uses. Only VIO_CLOSED, VIO_TYPE_TCPIP and
// VIO_TYPE_SSL are ever held by an open stream.
enum TEnumVioType : Byte {
  VIO_CLOSED,
  VIO_TYPE_TCPIP,
  VIO_TYPE_SOCKET,
  VIO_TYPE_NAMEDPIPE,
  VIO_TYPE_SSL
};

// The command byte of a command packet is the ordinal.
enum TEnumServerCommand : Byte {
  COM_SLEEP,
  COM_QUIT,
  COM_INIT_DB,
  COM_QUERY,
  COM_FIELD_LIST,
  COM_CREATE_DB,
  COM_DROP_DB,
  COM_REFRESH,
  COM_SHUTDOWN,
  COM_STATISTICS,
  COM_PROCESS_INFO,
  COM_CONNECT,
  COM_PROCESS_KILL,
  COM_DEBUG,
  COM_PING,
  COM_TIME,
  COM_DELAYED_INSERT,
  COM_CHANGE_USER,
  COM_BINLOG_DUMP,
  COM_TABLE_DUMP,
  COM_CONNECT_OUT,
  COM_REG_SLAVE,
  COM_PREPARE,
  COM_EXECUTE,
  COM_LONG_DATA,
  COM_CLOSE_SMT,
  COM_RESET
};

// The client's command state.
enum TMysql_Status : Byte {
  MYSQL_STATUS_READY,
  MYSQL_STATUS_GET_RESULT,
  MYSQL_STATUS_USE_RESULT
};

// Capability flags (greeting, handshake response, client flag word).
constexpr Cardinal CLIENT_LONG_PASSWORD = 0x00000001;
constexpr Cardinal CLIENT_FOUND_ROWS = 0x00000002;
constexpr Cardinal CLIENT_LONG_FLAG = 0x00000004;
constexpr Cardinal CLIENT_CONNECT_WITH_DB = 0x00000008;
constexpr Cardinal CLIENT_NO_SCHEMA = 0x00000010;
constexpr Cardinal CLIENT_COMPRESS = 0x00000020;
constexpr Cardinal CLIENT_ODBC = 0x00000040;
constexpr Cardinal CLIENT_LOCAL_FILES = 0x00000080;
constexpr Cardinal CLIENT_IGNORE_SPACE = 0x00000100;
constexpr Cardinal CLIENT_PROTOCOL_41 = 0x00000200;
constexpr Cardinal CLIENT_INTERACTIVE = 0x00000400;
constexpr Cardinal CLIENT_SSL = 0x00000800;
constexpr Cardinal CLIENT_IGNORE_SIGPIPE = 0x00001000;
constexpr Cardinal CLIENT_TRANSACTIONS = 0x00002000;
// The 4.1 protocol flag of early 4.1 servers; it, not CLIENT_PROTOCOL_41,
// decides the 4.1 reply formats and SQL-state skipping.
constexpr Cardinal CLIENT_RESERVED = 0x00004000;
constexpr Cardinal CLIENT_SECURE_CONNECTION = 0x00008000;
constexpr Cardinal CLIENT_MULTI_STATEMENTS = 0x00010000;
constexpr Cardinal CLIENT_MULTI_RESULTS = 0x00020000;
constexpr Cardinal CLIENT_PLUGIN_AUTH = 0x00080000;
// OK packets carry the session-state changes a statement made.
constexpr Cardinal CLIENT_SESSION_TRACK = 0x00800000;
// A server that leaves CLIENT_LONG_PASSWORD out of its greeting sends a third
// capability word; it reads the client's only from a client that leaves the
// flag out too.
constexpr Cardinal CLIENT_MYSQL = CLIENT_LONG_PASSWORD;
// Of the third word: a result-set header says whether the column definitions
// follow; a prepared statement's come again only when they changed.
constexpr Cardinal MARIADB_CLIENT_CACHE_METADATA = 0x00000010;

// Flags the client always announces: LONG_PASSWORD, LONG_FLAG, PROTOCOL_41,
// TRANSACTIONS, RESERVED (0x4000), SECURE_CONNECTION.
constexpr Cardinal CLIENT_DEFAULT_FLAGS = 0x0000E205;
// Cleared together when a 4.1 client meets a server that offers none of
// MULTI_RESULTS, SECURE_CONNECTION and RESERVED.
constexpr Cardinal CLIENT_41_FLAGS = 0x0003C200;

// Server status flags (greeting, OK and EOF packets).
constexpr Word SERVER_STATUS_IN_TRANS = 0x0001;
constexpr Word SERVER_STATUS_AUTOCOMMIT = 0x0002;
constexpr Word SERVER_MORE_RESULTS_EXISTS = 0x0008;
constexpr Word SERVER_QUERY_NO_GOOD_INDEX_USED = 0x0010;
constexpr Word SERVER_QUERY_NO_INDEX_USED = 0x0020;
constexpr Word SERVER_STATUS_CURSOR_EXISTS = 0x0040;
constexpr Word SERVER_STATUS_LAST_ROW_SENT = 0x0080;
constexpr Word SERVER_STATUS_DB_DROPPED = 0x0100;
// Backslash is an ordinary character in literals: quotes must be doubled.
constexpr Word SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x0200;
// The OK packet ends with a block of session-state changes.
constexpr Word SERVER_SESSION_STATE_CHANGED = 0x4000;

// Column types of column definitions and of binary-protocol values.
constexpr Byte MYSQL_TYPE_DECIMAL = 0;
constexpr Byte MYSQL_TYPE_TINY = 1;
constexpr Byte MYSQL_TYPE_SHORT = 2;
constexpr Byte MYSQL_TYPE_LONG = 3;
constexpr Byte MYSQL_TYPE_FLOAT = 4;
constexpr Byte MYSQL_TYPE_DOUBLE = 5;
constexpr Byte MYSQL_TYPE_NULL = 6;
constexpr Byte MYSQL_TYPE_TIMESTAMP = 7;
constexpr Byte MYSQL_TYPE_LONGLONG = 8;
constexpr Byte MYSQL_TYPE_INT24 = 9;
constexpr Byte MYSQL_TYPE_DATE = 10;
constexpr Byte MYSQL_TYPE_TIME = 11;
constexpr Byte MYSQL_TYPE_DATETIME = 12;
constexpr Byte MYSQL_TYPE_YEAR = 13;
constexpr Byte MYSQL_TYPE_NEWDATE = 14;
constexpr Byte MYSQL_TYPE_VARCHAR = 15;
constexpr Byte MYSQL_TYPE_BIT = 16;
constexpr Byte MYSQL_TYPE_JSON = 245;
constexpr Byte MYSQL_TYPE_NEWDECIMAL = 246;
constexpr Byte MYSQL_TYPE_ENUM = 247;
constexpr Byte MYSQL_TYPE_SET = 248;
constexpr Byte MYSQL_TYPE_TINY_BLOB = 249;
constexpr Byte MYSQL_TYPE_MEDIUM_BLOB = 250;
constexpr Byte MYSQL_TYPE_LONG_BLOB = 251;
constexpr Byte MYSQL_TYPE_BLOB = 252;
constexpr Byte MYSQL_TYPE_VAR_STRING = 253;
constexpr Byte MYSQL_TYPE_STRING = 254;
constexpr Byte MYSQL_TYPE_GEOMETRY = 255;

// Column flags of a column definition.
constexpr Cardinal NOT_NULL_FLAG = 0x0001;
constexpr Cardinal PRI_KEY_FLAG = 0x0002;
constexpr Cardinal UNIQUE_KEY_FLAG = 0x0004;
constexpr Cardinal MULTIPLE_KEY_FLAG = 0x0008;
constexpr Cardinal BLOB_FLAG = 0x0010;
constexpr Cardinal UNSIGNED_FLAG = 0x0020;
constexpr Cardinal ZEROFILL_FLAG = 0x0040;
constexpr Cardinal BINARY_FLAG = 0x0080;
constexpr Cardinal ENUM_FLAG = 0x0100;
constexpr Cardinal AUTO_INCREMENT_FLAG = 0x0200;
constexpr Cardinal TIMESTAMP_FLAG = 0x0400;
constexpr Cardinal SET_FLAG = 0x0800;
constexpr Cardinal PART_KEY_FLAG = 0x4000;
constexpr Cardinal NUM_FLAG = 0x8000;
constexpr Cardinal GROUP_FLAG = 0x8000;
constexpr Cardinal UNIQUE_FLAG = 0x10000;
// The flags that make a column part of a key.
constexpr Cardinal KEY_FLAGS = PRI_KEY_FLAG | UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | PART_KEY_FLAG;

// The character set of bytes that are no text (BINARY, VARBINARY, BLOB).
constexpr Cardinal BINARY_CHARSET = 63;

// Options of COM_REFRESH.
constexpr Cardinal REFRESH_GRANT = 0x0001;
constexpr Cardinal REFRESH_LOG = 0x0002;
constexpr Cardinal REFRESH_TABLES = 0x0004;
constexpr Cardinal REFRESH_HOSTS = 0x0008;
constexpr Cardinal REFRESH_STATUS = 0x0010;
constexpr Cardinal REFRESH_THREADS = 0x0020;
constexpr Cardinal REFRESH_SLAVE = 0x0040;
constexpr Cardinal REFRESH_MASTER = 0x0080;
constexpr Cardinal REFRESH_READ_LOCK = 0x4000;
constexpr Cardinal REFRESH_FAST = 0x8000;

// Framing.
constexpr Cardinal PROTOCOL_VERSION = 10;    // greeting protocol the client speaks
constexpr Cardinal MYSQL_PORT = 3306;
constexpr Cardinal NET_HEADER_SIZE = 4;      // 3-byte length + sequence number
constexpr Cardinal COMP_HEADER_SIZE = 3;     // uncompressed length after the header
constexpr Cardinal MAX_PACKET_LENGTH = 0xFFFFFF;
constexpr Cardinal NET_BUFFER_LENGTH = 8192;
constexpr Cardinal MAX_ALLOWED_PACKET_DEFAULT = 16777216;
constexpr Cardinal MIN_COMPRESS_LENGTH = 50;  // shorter payloads go stored
constexpr Byte NULL_LENGTH = 251;             // 0xFB: NULL, or LOCAL INFILE request
constexpr Byte PACKET_OK = 0x00;
constexpr Byte PACKET_AUTH_MORE_DATA = 0x01;
constexpr Byte PACKET_LOCAL_INFILE = 0xFB;
constexpr Byte PACKET_EOF = 0xFE;            // also the authentication switch
constexpr Byte PACKET_ERROR = 0xFF;

}  // namespace tarn
