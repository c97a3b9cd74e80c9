// A program that loads the runtime with dlopen, traces statements against
// the server through a plug-in module that uses it, finalizes it and closes
// it again: Finalize ends the monitor's threads and unloads the TLS
// libraries, and afterwards neither the plug-in nor the runtime is mapped.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/runtime/RuntimeFile.h"
#include "tests/support/ServerEnv.h"

using tarn_test::DlError;
using tarn_test::IsLoaded;
using tarn_test::RuntimeFile;
using tarn_test::ThreadCount;

namespace {

using TTraceFn = int (*)(const char*, int, const char*, const char*, int, int*, char*, size_t);
using TVoidFn = void (*)();

using TBoolFn = bool (*)();

// Threads end when joined; allow the system a moment to drop them from /proc.
int ThreadCountSettled(int Expected) {
  int n = ThreadCount();
  for (int i = 0; i < 100 && n != Expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = ThreadCount();
  }
  return n;
}

}  // namespace

TEST(RuntimeUnload, TracedStatementsThenFinalizeAndCloseUnmapEverything) {
  TARN_REQUIRE_SERVER();
  const auto& s = tarn_test::Server();
  ASSERT_FALSE(IsLoaded(RuntimeFile()));
  // A sanitizer's runtime starts its helper thread with the first thread
  // the program makes: one made and joined here keeps it out of the count.
  std::thread([] {}).join();
  const int baseline = ThreadCount();

  void* rt = dlopen(RuntimeFile(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(rt, nullptr) << DlError();
  auto* init = reinterpret_cast<TVoidFn>(dlsym(rt, "Initialize"));
  auto* fini = reinterpret_cast<TVoidFn>(dlsym(rt, "Finalize"));
  ASSERT_NE(init, nullptr) << DlError();
  ASSERT_NE(fini, nullptr) << DlError();
  // ICU keeps its caches for the process's life, and unloading it leaks
  // them: held here for the process's life, as another user of ICU in the
  // process would, so that the leak check sees the runtime's memory alone.
  (void)tarn_test::HoldLoaded("libicu");
  // tarn::IsOpenSSLLoaded(). OpenSSL keeps its own files mapped once used,
  // so the runtime's binding is what shows the unload.
  auto* sslLoaded = reinterpret_cast<TBoolFn>(dlsym(rt, "_ZN4tarn15IsOpenSSLLoadedEv"));
  ASSERT_NE(sslLoaded, nullptr) << DlError();
  init();

  void* probe = dlopen(TARN_PROBE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << DlError();
  auto* trace = reinterpret_cast<TTraceFn>(dlsym(probe, "tarn_probe_trace"));
  auto* release = reinterpret_cast<TVoidFn>(dlsym(probe, "tarn_probe_release"));
  ASSERT_NE(trace, nullptr) << DlError();
  ASSERT_NE(release, nullptr) << DlError();

  char err[512] = {};
  int sslUsed = 0;
  const int runs = 3;
  EXPECT_EQ(trace(s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), runs, &sslUsed, err,
                  sizeof err),
            runs)
      << err;
  // The monitor is still registered: its reader and writer run.
  EXPECT_GE(ThreadCount(), baseline + 2);
  EXPECT_EQ(sslUsed, 1);
  EXPECT_TRUE(sslLoaded());

  fini();
  EXPECT_EQ(ThreadCountSettled(baseline), baseline) << "threads of the runtime outlived Finalize";
  EXPECT_FALSE(sslLoaded()) << "Finalize left the TLS libraries bound";

  // Components may still be freed after Finalize.
  release();
  ASSERT_EQ(dlclose(probe), 0) << DlError();
  ASSERT_EQ(dlclose(rt), 0) << DlError();
  EXPECT_FALSE(IsLoaded(TARN_PROBE_FILE));
  EXPECT_FALSE(IsLoaded(RuntimeFile())) << "the runtime stayed mapped after dlclose";
}
