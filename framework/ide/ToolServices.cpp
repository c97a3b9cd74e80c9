/*
 * Keeps splash-screen lines and forced demand-load states by package tag. The installed splash
 * service and the state map sit in one process-wide record behind one mutex, while the lines live
 * in the service object. Adding a line or forcing a state uses the tag current at that moment, so
 * a package makes both calls inside its scope. Forgetting a tag drops both.
 */
#include "framework/ide/ToolServices.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "framework/ide/Registry.h"

namespace tarn {

namespace {

struct TToolState {
  std::mutex Lock;
  TSplashScreenServices* Splash = nullptr;
  std::map<String, TDemandLoadState> DemandLoad;
};

TToolState& State() {
  static auto* s = new TToolState;  // outlives the statics that unregister
  return *s;
}

}  // namespace

void TSplashScreenServices::AddPluginBitmap(const String& Caption, const String& BitmapName) {
  const String tag = CurrentPackageTag();
  // The old line goes first, so a package that adds again moves to the end: lines of A, B become
  // B, A once A adds anew.
  RemovePackage(tag);
  FEntries.push_back(TSplashEntry{Caption, BitmapName, tag});
}

void TSplashScreenServices::RemovePackage(const String& Tag) {
  std::erase_if(FEntries, [&](const TSplashEntry& e) { return e.Tag == Tag; });
}

TSplashScreenServices* SplashScreenServices() {
  std::lock_guard<std::mutex> guard(State().Lock);
  return State().Splash;
}

TSplashScreenScope::TSplashScreenScope(TSplashScreenServices& Services) {
  std::lock_guard<std::mutex> guard(State().Lock);
  FPrevious = State().Splash;
  State().Splash = &Services;
}

TSplashScreenScope::~TSplashScreenScope() {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Splash = FPrevious;
}

void ForceDemandLoadState(TDemandLoadState Value) {
  const String tag = CurrentPackageTag();
  std::lock_guard<std::mutex> guard(State().Lock);
  State().DemandLoad[tag] = Value;
}

std::optional<TDemandLoadState> ForcedDemandLoadState(const String& Tag) {
  std::lock_guard<std::mutex> guard(State().Lock);
  auto it = State().DemandLoad.find(Tag);
  if (it == State().DemandLoad.end()) return std::nullopt;
  return it->second;
}

void ForgetPackageToolServices(const String& Tag) {
  // Must stay ahead of the guard below: SplashScreenServices() takes the same mutex, which is not
  // recursive.
  TSplashScreenServices* splash = SplashScreenServices();
  if (splash != nullptr) splash->RemovePackage(Tag);
  std::lock_guard<std::mutex> guard(State().Lock);
  State().DemandLoad.erase(Tag);
}

}  // namespace tarn
