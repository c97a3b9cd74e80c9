// The runtime shared library as a program that loads it sees it: a class of
// every layer and the two entry points exported, no symbol that would pin
// the file in memory, and a load, initialization, finalization and close that
// leaves nothing mapped.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <typeinfo>
#include <vector>

#include "tests/runtime/RuntimeFile.h"

using tarn_test::DlError;
using tarn_test::IsLoaded;
using tarn_test::RuntimeFile;

namespace {

// Names of the defined dynamic symbols with GNU "unique" binding, which the
// dynamic loader never unloads.
std::vector<std::string> UniqueSymbols(const char* File) {
  std::ifstream in(File, std::ios::binary | std::ios::ate);
  std::vector<char> f(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(f.data(), static_cast<std::streamsize>(f.size()));
  std::vector<std::string> names;
  Elf64_Ehdr eh;
  if (f.size() < sizeof eh) {
    ADD_FAILURE() << "cannot read " << File;
    return names;
  }
  std::memcpy(&eh, f.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << File << " is not a 64-bit ELF file";
    return names;
  }
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, f.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr str = section(sh.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, f.data() + sh.sh_offset + off, sizeof sym);
      if (ELF64_ST_BIND(sym.st_info) == STB_GNU_UNIQUE && sym.st_shndx != SHN_UNDEF)
        names.emplace_back(f.data() + str.sh_offset + sym.st_name);
    }
  }
  return names;
}

}  // namespace

TEST(RuntimeExports, AClassOfEveryLayerIsExportedWithItsTypeInformation) {
  // The type information of one class per layer, by its mangled name.
  struct Case {
    const char* Layer;
    const char* TypeInfoSymbol;
    const char* TypeName;
  };
  const Case cases[] = {
      {"framework", "_ZTIN4tarn10TComponentE", "N4tarn10TComponentE"},
      {"client", "_ZTIN4tarn12TMysqlClientE", "N4tarn12TMysqlClientE"},
      {"hook", "_ZTIN4tarn16TTarnMonitorHookE", "N4tarn16TTarnMonitorHookE"},
      {"engine", "_ZTIN4tarn12TMySQLEngineE", "N4tarn12TMySQLEngineE"},
      {"datasets", "_ZTIN4tarn14TMySQLDatabaseE", "N4tarn14TMySQLDatabaseE"},
      {"monitor", "_ZTIN4tarn12TTarnMonitorE", "N4tarn12TTarnMonitorE"},
      {"services", "_ZTIN4tarn16TTarnDirectQueryE", "N4tarn16TTarnDirectQueryE"},
  };
  void* h = dlopen(RuntimeFile(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << DlError();
  for (const Case& c : cases) {
    const auto* ti = static_cast<const std::type_info*>(dlsym(h, c.TypeInfoSymbol));
    ASSERT_NE(ti, nullptr) << c.Layer << ": " << c.TypeInfoSymbol << " is not exported";
    EXPECT_STREQ(ti->name(), c.TypeName) << c.Layer;
  }
  auto* fini = reinterpret_cast<void (*)()>(dlsym(h, "Finalize"));
  ASSERT_NE(fini, nullptr) << DlError();
  fini();
  EXPECT_EQ(dlclose(h), 0) << DlError();
}

TEST(RuntimeExports, NoUniqueSymbolPinsTheRuntime) {
  const std::vector<std::string> unique = UniqueSymbols(RuntimeFile());
  std::string listed;
  for (size_t i = 0; i < unique.size() && i < 10; ++i) listed += "\n  " + unique[i];
  EXPECT_TRUE(unique.empty()) << unique.size() << " unique symbols, among them:" << listed;
}

TEST(RuntimeExports, LoadInitializeFinalizeAndCloseLeavesNothingMapped) {
  ASSERT_FALSE(IsLoaded(RuntimeFile()));
  void* h = dlopen(RuntimeFile(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << DlError();
  // Plain C names, as a host looks them up.
  auto* init = reinterpret_cast<void (*)()>(dlsym(h, "Initialize"));
  auto* fini = reinterpret_cast<void (*)()>(dlsym(h, "Finalize"));
  ASSERT_NE(init, nullptr) << DlError();
  ASSERT_NE(fini, nullptr) << DlError();
  // ICU keeps its caches for the process's life, and unloading it leaks
  // them: held here for the process's life, as another user of ICU in the
  // process would, so that the leak check sees the runtime's memory alone.
  (void)tarn_test::HoldLoaded("libicu");
  init();
  init();
  fini();
  fini();
  ASSERT_EQ(dlclose(h), 0) << DlError();
  EXPECT_FALSE(IsLoaded(RuntimeFile())) << "the runtime stayed mapped after dlclose";
}
