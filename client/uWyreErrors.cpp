/*
 * Turns a client error number into its message by indexing a fixed table, leaving any printf
 * placeholders unfilled.
 */
#include "client/uWyreErrors.h"

namespace tarn {

// Position alone ties a text to its number, so an entry inserted midway shifts all later ones; too
// few entries would still compile, leaving null pointers at the end.
const char* const client_errors[CLIENT_ERROR_COUNT] = {
    "Unknown MySQL error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local MySQL server through socket '%-.64s' (%d)",
    "Can't connect to MySQL server on '%-.64s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown MySQL Server Host '%-.64s' (%d)",
    "MySQL server has gone away",
    "Protocol mismatch. Server Version = %d Client Version = %d",
    "MySQL client run out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.64s via TCP/IP",
    "Error in server handshake",
    "Lost connection to MySQL server during query",
    "Commands out of sync;  You can't run this command now",
    "%-.64s via named pipe",
    "Can't wait for named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't open named pipe to host: %-.64s  pipe: %-.32s (%u)",
    "Can't set state of named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't initialize character set %-.64s (path: %-.64s)",
    "Got packet bigger than 'max_allowed_packet'",
};

String ClientErrorText(Cardinal N) {
  // This check keeps the index within 0..20; 1153 and 2026 also fall outside and get the
  // unknown-error text.
  if (N < CR_MIN_ERROR || N > CR_MAX_ERROR) return client_errors[0];
  // For example, 2013 gives index 13, the lost-connection text.
  return client_errors[N - CR_MIN_ERROR];
}

}  // namespace tarn
