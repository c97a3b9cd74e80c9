#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, and only what
# is missing (apt-get update runs once, and only then). Safe to run again.
# On a system without apt-get it lists what it needs and stops.
set -euo pipefail

# Debian 12 package names, and what each one is for.
PACKAGES=(
  g++            # the compiler (g++ 12)
  cmake          # 3.25
  ninja-build
  pkgconf        # pkg-config, for building against the installed library
  clang-14 libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes
  zlib1g-dev libfmt-dev libicu-dev
  libssl-dev openssl            # OpenSSL 3 headers and the openssl command (test certificates)
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client # the private test server and its command-line client
  libmariadb-dev                # the C connector, for the comparison benchmarks only
  python3 python3-cryptography  # test helpers that need RSA
  locales-all                   # de_DE.UTF-8 and tr_TR.UTF-8 for the locale tests
  qt6-base-dev qt6-qpa-plugins  # the design-time windows, their tests and the offscreen platform
)

say() { echo "setup: $*"; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  say "this is not a Debian system (no dpkg-query/apt-get). Install these by other means"
  say "(Debian 12 package names; versions: g++ 12, CMake 3.25, clang 14, OpenSSL 3, MariaDB 10.11):"
  printf '  %s\n' "${PACKAGES[@]}"
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done

if ((${#missing[@]})); then
  say "missing: ${missing[*]}"
  SUDO=()
  if [[ $(id -u) != 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      SUDO=(sudo)
    else
      say "not root and no sudo: run as root: apt-get update && apt-get install ${missing[*]}"
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q </dev/null
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
  for p in "${missing[@]}"; do
    installed "$p" || { say "apt-get did not install $p"; exit 1; }
  done
fi

# What the packages should have brought; say plainly what is wrong if not.
fail=0
check() { if ! eval "$2" >/dev/null 2>&1; then say "NOT OK: $1"; fail=1; fi; }
check "g++ 12 or later" '[[ $(g++ -dumpversion | cut -d. -f1) -ge 12 ]]'
check "CMake 3.25 or later" 'cmake --version | head -n1 | grep -qE "version (3\.(2[5-9]|[3-9][0-9])|[4-9]\.)"'
check "ninja" 'command -v ninja'
check "clang++-14" 'command -v clang++-14'
check "libFuzzer runtime of clang 14" 'ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a || ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer*.a'
check "the openssl command" 'command -v openssl'
check "mariadbd (Debian mariadb-server)" 'PATH=$PATH:/usr/sbin command -v mariadbd'
check "the mariadb client" 'command -v mariadb'
check "Debian's /usr/bin/python3 with the cryptography package" '/usr/bin/python3 -c "import cryptography"'
check "locale de_DE.UTF-8" 'locale -a | grep -ix "de_DE.utf8" >/dev/null'
check "locale tr_TR.UTF-8" 'locale -a | grep -ix "tr_TR.utf8" >/dev/null'
if ((fail)); then
  say "some prerequisites are missing (see above)"
  exit 1
fi
say "all prerequisites are installed"
