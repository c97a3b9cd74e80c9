// A plug-in that uses the runtime the way an application module does: it is
// linked against libTarnwell.so and loaded with dlopen by the unload test,
// which reaches it through these C entry points only.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "datasets/TarnDbTables.h"
#include "monitor/TarnMonitor.h"

using namespace tarn;

namespace {

struct TProbe {
  std::mutex Lock;
  std::condition_variable Arrived;
  int Matching = 0;  // records whose SQL was the probe's statement
  std::unique_ptr<TTarnMonitor> Monitor;
};
TProbe gProbe;

const char kStatement[] = "SELECT 'tarn probe' AS probe";

void CopyOut(const std::string& Text, char* Out, size_t OutSize) {
  if (OutSize == 0) return;
  const size_t n = std::min(Text.size(), OutSize - 1);
  std::memcpy(Out, Text.data(), n);
  Out[n] = '\0';
}

}  // namespace

// Attaches a monitor (left registered), connects with TLS, runs the statement Times
// times, disconnects and waits up to 10 s for the monitor to see each run.
// Returns how many it saw, or -1 with the error text in Err.
extern "C" __attribute__((visibility("default"))) int tarn_probe_trace(
    const char* Host, int Port, const char* User, const char* Password, int Times, int* SSLUsed,
    char* Err, size_t ErrSize) {
  try {
    gProbe.Monitor = std::make_unique<TTarnMonitor>();
    gProbe.Monitor->SetTraceFlags(TMySQLTraceFlags{tfQExecute, tfConnect});
    gProbe.Monitor->OnSQL = [](TObject*, const String&, const String&, const String&,
                               const String& SQL, const String&, TMySQLTraceFlag, bool, TDateTime) {
      if (SQL != kStatement) return;
      {
        std::lock_guard<std::mutex> g(gProbe.Lock);
        ++gProbe.Matching;
      }
      gProbe.Arrived.notify_all();
    };
    TMySQLDatabase db;
    db.SetHost(Host);
    db.SetServerPort(static_cast<Cardinal>(Port));
    db.SetUserName(User);
    db.SetUserPassword(Password);
    db.SetConnectionTimeout(5);
    db.SetConnectOptions(TConnectOptions{coSSL});  // loads the TLS libraries
    db.Connect();
    *SSLUsed = db.GetIsSSLUsed() ? 1 : 0;
    for (int i = 0; i < Times; ++i) db.Execute(kStatement);
    db.Disconnect();
    std::unique_lock<std::mutex> l(gProbe.Lock);
    gProbe.Arrived.wait_for(l, std::chrono::seconds(10), [&] { return gProbe.Matching >= Times; });
    return gProbe.Matching;
  } catch (const std::exception& e) {
    CopyOut(e.what(), Err, ErrSize);
    return -1;
  }
}

// Frees the monitor.
extern "C" __attribute__((visibility("default"))) void tarn_probe_release() {
  gProbe.Monitor.reset();
}
