// A headless design host: loads a design package as a designer would,
// prints what it registered (palette, property-editor rows, component
// editors and the verbs of each palette class dropped on a form), and,
// given a server, the value lists of a dropped component.
//
//   tarn_design_host [PACKAGE [CLASS [PROP=VALUE ...]]]
//
// PACKAGE defaults to the design package built beside this program. With
// TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER and TARN_TEST_PASSWORD set
// (as the demo takes them), a database is dropped and connected, then CLASS
// (default TMySQLTable) is dropped, its PROP=VALUE settings are made through
// its property editors, and every registered value list of it and of the
// database is printed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "framework/ide/Packages.h"
#include "framework/ide/Registry.h"

#ifndef TARN_DESIGN_PACKAGE
#define TARN_DESIGN_PACKAGE ""
#endif

namespace {

using namespace tarn;

void PrintRegistrations(TFormDesigner& Designer) {
  std::printf("Palette\n");
  for (const String& page : PalettePages()) {
    std::printf("  %s:", page.c_str());
    for (const String& c : PaletteClasses(page)) std::printf(" %s", c.c_str());
    std::printf("\n");
  }
  std::printf("Property editors\n");
  for (const TPropertyEditorEntry& e : PropertyEditorRows())
    std::printf("  %s %s.%s: %s\n", e.TypeName.c_str(), e.ClassName.empty() ? "*" : e.ClassName.c_str(),
                e.PropName.empty() ? "*" : e.PropName.c_str(), e.Editor.Name.c_str());
  std::printf("Component editors\n");
  for (const TComponentEditorEntry& e : ComponentEditorEntries())
    std::printf("  %s: %s\n", e.ClassName.c_str(), e.Editor.Name.c_str());
  std::printf("Verbs\n");
  for (const TPaletteEntry& p : PaletteEntries()) {
    TComponent* c = CreateFromPalette(&Designer, p.ClassName);
    {
      auto editor = GetComponentEditor(c, &Designer);
      std::printf("  %s:", p.ClassName.c_str());
      for (Integer i = 0; i < editor->GetVerbCount(); ++i) std::printf(" [%s]", editor->GetVerb(i).c_str());
      std::printf("\n");
    }
    FreeComponent(c);
  }
}

// Every value list that a registered editor gives for C's properties.
void PrintValueLists(TFormDesigner& Designer, TComponent* C) {
  for (const TPropInfo* p : GetPropList(ClassInfoOf(C))) {
    if (!FindPropertyEditor(C, p->Name)) continue;
    auto editor = GetPropertyEditor(&Designer, {C}, p->Name);
    if (!editor->GetAttributes().Contains(paValueList)) continue;
    std::printf("  %s.%s:", C->Name().c_str(), p->Name.c_str());
    try {
      editor->GetValues([](const String& s) { std::printf(" %s", s.c_str()); });
      std::printf("\n");
    } catch (const std::exception& e) {
      std::printf(" (%s)\n", e.what());
    }
  }
}

int Run(int argc, char** argv) {
  const String file = argc > 1 ? argv[1] : TARN_DESIGN_PACKAGE;
  if (file.empty()) {
    std::fprintf(stderr, "usage: tarn_design_host PACKAGE [CLASS [PROP=VALUE ...]]\n");
    return 2;
  }
  TComponent form;
  form.SetName("Form1");
  form.SetDesigning(true);
  TFormDesigner designer(&form);

  TDesignPackage* pkg = LoadPackage(file);
  std::printf("Package %s\n", file.c_str());
  int rc = 0;
  try {
    PrintRegistrations(designer);
    const char* host = std::getenv("TARN_TEST_HOST");
    const char* port = std::getenv("TARN_TEST_PORT");
    const char* user = std::getenv("TARN_TEST_USER");
    const char* password = std::getenv("TARN_TEST_PASSWORD");
    if (host && port && user && password) {
      auto* db = static_cast<TMySQLDatabase*>(CreateFromPalette(&designer, "TMySQLDatabase"));
      db->SetHost(host);
      db->SetServerPort(static_cast<Cardinal>(std::atoi(port)));
      db->SetUserName(user);
      db->SetUserPassword(password);
      if (const char* name = std::getenv("TARN_TEST_DATABASE")) db->SetDatabaseName(name);
      db->SetConnectionTimeout(10);
      db->Connect();
      TComponent* c = CreateFromPalette(&designer, argc > 2 ? argv[2] : "TMySQLTable");
      for (int i = 3; i < argc; ++i) {
        const String a = argv[i];
        const size_t eq = a.find('=');
        if (eq == String::npos) throw Exception("expected PROP=VALUE: " + a);
        GetPropertyEditor(&designer, {c}, a.substr(0, eq))->SetValue(a.substr(eq + 1));
      }
      std::printf("Value lists\n");
      PrintValueLists(designer, db);
      PrintValueLists(designer, c);
    } else {
      std::printf("(no server: TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER and TARN_TEST_PASSWORD are not set)\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    rc = 1;
  }
  // The package's code goes with it: its components first.
  form.DestroyComponents();
  UnloadPackage(pkg, {&form});
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
