#pragma once
// What the tests of the runtime as a loaded file share: its path, whether it
// is mapped, and the threads of this process.
#include <dirent.h>
#include <dlfcn.h>

#include <string>

namespace tarn_test {

// libTarnwell.so of this build tree.
inline const char* RuntimeFile() { return TARN_RUNTIME_FILE; }

// True while the file is loaded in this process (dlopen with RTLD_NOLOAD
// neither loads nor, once it is closed again, keeps it).
inline bool IsLoaded(const char* File) {
  void* h = dlopen(File, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// The threads of this process, as /proc lists them.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

inline std::string DlError() {
  const char* e = dlerror();
  return e ? e : "(no dlerror)";
}

}  // namespace tarn_test
