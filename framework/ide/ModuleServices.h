#pragma once
// The designer's open modules (forms and data modules), for design-time
// code that works across all of them.
//
// Rules.
// - A module has file editors: the source editor of its unit and, for a
//   module with a root component, a form editor over that root.
// - One services object answers at a time: ModuleServices() is the one a
//   TModuleServicesScope installed last, nullptr when a host has none.
// - The services do not own the roots: a host (or a test) adds a module for
//   a root with AddModule and removes it with RemoveModule before the root
//   goes away.
#include <memory>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/rtl/Types.h"

namespace tarn {

// One file editor of a module.
class TModuleEditor {
 public:
  explicit TModuleEditor(const String& AFileName) : FFileName(AFileName) {}
  virtual ~TModuleEditor() = default;
  TModuleEditor(const TModuleEditor&) = delete;
  TModuleEditor& operator=(const TModuleEditor&) = delete;
  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
};

// The editor of the unit's source text.
class TSourceEditor : public TModuleEditor {
 public:
  using TModuleEditor::TModuleEditor;
};

// The editor of a module's form: its root component.
class TFormEditor : public TModuleEditor {
 public:
  TFormEditor(const String& AFileName, TComponent* ARoot) : TModuleEditor(AFileName), FRoot(ARoot) {}
  // Brings the form to the front.
  virtual void Show() { ++FShowCount; }
  TComponent* Root() const { return FRoot; }
  // How many times Show was called.
  Integer ShowCount() const { return FShowCount; }

 private:
  TComponent* FRoot;
  Integer FShowCount = 0;
};

class TModule {
 public:
  explicit TModule(const String& AFileName) : FFileName(AFileName) {}
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;

  const String& FileName() const { return FFileName; }
  Integer ModuleFileCount() const { return static_cast<Integer>(FEditors.size()); }
  // Raises EListError out of range.
  TModuleEditor* ModuleFileEditors(Integer Index) const;
  // Takes the editor over.
  void AddEditor(std::unique_ptr<TModuleEditor> Editor) { FEditors.push_back(std::move(Editor)); }
  // The first form editor; nullptr when the module has none.
  TFormEditor* FormEditor() const;

 private:
  String FFileName;
  std::vector<std::unique_ptr<TModuleEditor>> FEditors;
};

class TModuleServices {
 public:
  TModuleServices() = default;
  virtual ~TModuleServices() = default;
  TModuleServices(const TModuleServices&) = delete;
  TModuleServices& operator=(const TModuleServices&) = delete;

  Integer ModuleCount() const { return static_cast<Integer>(FModules.size()); }
  // Raises EListError out of range.
  TModule* Modules(Integer Index) const;
  // A module for Root, named after it ("<Name>.pas" with its source and
  // form editors); Root's module when it has one already.
  TModule* AddModule(TComponent* Root);
  // Closes Root's module; nothing when it has none.
  void RemoveModule(TComponent* Root);
  // The module whose form editor shows Root; nullptr when none does.
  TModule* FindModule(const TComponent* Root) const;

 private:
  std::vector<std::unique_ptr<TModule>> FModules;
};

// The services object that answers now; nullptr when none is installed.
TModuleServices* ModuleServices();

// Installs Services for its lifetime (the previous one comes back after).
class TModuleServicesScope {
 public:
  explicit TModuleServicesScope(TModuleServices& Services);
  ~TModuleServicesScope();
  TModuleServicesScope(const TModuleServicesScope&) = delete;
  TModuleServicesScope& operator=(const TModuleServicesScope&) = delete;

 private:
  TModuleServices* FPrevious;
};

}  // namespace tarn
