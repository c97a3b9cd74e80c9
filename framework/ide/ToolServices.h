#pragma once
// The host's tool services that a package's Register may use: the splash
// screen, which shows a line per package while the designer starts, and the
// demand-load state, which says whether the package is loaded at start.
//
// Rules:
// - SplashScreenServices() is nullptr unless a host installed a service
//   (TSplashScreenScope); a package checks it before adding its entry.
// - Entries and forced states carry the tag of the package whose Register
//   made them (see Registry.h); adding again under the same tag replaces
//   the package's entry, and UnregisterPackage removes both.
#include <optional>
#include <vector>

#include "framework/rtl/Types.h"

namespace tarn {

struct TSplashEntry {
  String Caption;
  String BitmapName;  // the package's bitmap resource
  String Tag;
};

class TSplashScreenServices {
 public:
  TSplashScreenServices() = default;
  virtual ~TSplashScreenServices() = default;
  TSplashScreenServices(const TSplashScreenServices&) = delete;
  TSplashScreenServices& operator=(const TSplashScreenServices&) = delete;

  // The current package's line; replaces its earlier one.
  virtual void AddPluginBitmap(const String& Caption, const String& BitmapName);
  const std::vector<TSplashEntry>& Entries() const { return FEntries; }
  void RemovePackage(const String& Tag);

 private:
  std::vector<TSplashEntry> FEntries;
};

// The installed service; nullptr when none.
TSplashScreenServices* SplashScreenServices();

// Installs Services for its lifetime (the previous one comes back after).
class TSplashScreenScope {
 public:
  explicit TSplashScreenScope(TSplashScreenServices& Services);
  ~TSplashScreenScope();
  TSplashScreenScope(const TSplashScreenScope&) = delete;
  TSplashScreenScope& operator=(const TSplashScreenScope&) = delete;

 private:
  TSplashScreenServices* FPrevious;
};

enum TDemandLoadState { dlDisable, dlEnable };

// Records the state for the current package.
void ForceDemandLoadState(TDemandLoadState State);
// The state forced for package Tag; nullopt when it forced none.
std::optional<TDemandLoadState> ForcedDemandLoadState(const String& Tag);
// Drops the package's splash entry and forced state.
void ForgetPackageToolServices(const String& Tag);

}  // namespace tarn
