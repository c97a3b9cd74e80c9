#pragma once
// What the tests of the runtime as a loaded file share: its path, whether it
// is mapped, and the threads of this process.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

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

// Opens again every loaded file whose name contains Part, so that it stays
// loaded until the handles are closed; returns the handles.
inline std::vector<void*> HoldLoaded(const char* Part) {
  struct TArg {
    const char* Part;
    std::vector<std::string> Names;
  } arg{Part, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* A) {
        auto* a = static_cast<TArg*>(A);
        if (Info->dlpi_name && std::string(Info->dlpi_name).find(a->Part) != std::string::npos)
          a->Names.emplace_back(Info->dlpi_name);
        return 0;
      },
      &arg);
  std::vector<void*> handles;
  for (const std::string& n : arg.Names)
    if (void* h = dlopen(n.c_str(), RTLD_NOW | RTLD_NOLOAD)) handles.push_back(h);
  return handles;
}

inline std::string DlError() {
  const char* e = dlerror();
  return e ? e : "(no dlerror)";
}

}  // namespace tarn_test
