#pragma once
#include "framework/rtl/Types.h"

namespace tarn {

// Version of the runtime library, as "major.minor.patch".
const char* TarnwellVersion();

}  // namespace tarn

// The package's entry points, for a host that loads the runtime at run time
// (dlopen, then dlsym "Initialize" and "Finalize").
//
// Initialize: after loading, before the first use. The library's own state is
// made when it loads; this makes the trace hook, so that the first traced call
// does not pay for it. Calling it again does nothing.
//
// Finalize: before unloading, once every connection is closed and no thread
// of the program is inside the library. It stops the trace monitor's threads
// (a monitor still registered receives nothing more) and unloads the TLS
// libraries, so that no code of the library runs once it is unmapped, and
// frees the calling thread's per-thread state. Components may still be freed
// afterwards; nothing else is used. Calling it again does nothing.
extern "C" {
void Initialize();
void Finalize();
}
