#include <cstdio>
#include "package/TarnwellPackage.h"

int main() {
  std::printf("Tarnwell %s\n", tarn::TarnwellVersion());
  return 0;
}
