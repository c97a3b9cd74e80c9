#pragma once
// Process-wide objects that static destructors may still reach (registries,
// lists, the trace hook) are never freed while the library is loaded. When a
// program unloads the runtime after its Finalize, they would stay behind as
// leaked memory; each registers its deleter here, and the runtime runs them
// once every static destructor of the library has run.
namespace tarn {

// Object is freed by Free(Object) at unload. Registrations beyond the
// table's room are never freed (as before).
void AtLibraryUnload(void (*Free)(void*), void* Object);

// Makes a new T that AtLibraryUnload frees.
template <typename T>
T* NewProcessObject() {
  T* p = new T();
  AtLibraryUnload([](void* o) { delete static_cast<T*>(o); }, p);
  return p;
}

// Runs the deleters, last registered first, and forgets them (the runtime,
// at unload after Finalize).
void RunLibraryUnload();

}  // namespace tarn
