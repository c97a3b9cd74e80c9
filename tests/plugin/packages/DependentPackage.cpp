// A package without a Register of its own, linked against a library that
// has one: looking Register up on it finds the other library's.
extern "C" int DependentPackageMarker();
extern "C" int DependentPackageMarker() { return 1; }
