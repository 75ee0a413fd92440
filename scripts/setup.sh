#!/usr/bin/env bash
# Installs the Debian packages the build needs, once: only what is missing is
# fetched. Usage: scripts/setup.sh [run|test]
set -euo pipefail

want=(g++ cmake ninja-build ccache pkg-config libidn2-dev zlib1g-dev libssl3 qt6-base-dev libgl-dev fonts-wqy-microhei xvfb xauth libpsl-dev publicsuffix media-types nginx openssl)
# The Debian package (cpack -G DEB): dpkg-shlibdeps finds the tool's shared
# libraries for Depends, and needs file to tell programs from other files.
want+=(dpkg-dev file)
if [ "${1:-run}" = test ]; then
  want+=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang lld libclang-rt-dev locales dante-server microsocks gzip curl python3 squid apache2)
  # For the benchmarks in bench/ and the side-by-side speed script.
  want+=(hyperfine wrk)
  # System-call faults injected into the tool (fiu-run) and into the library
  # (libfiu's control functions) for the fault-injection tests.
  want+=(fiu-utils libfiu-dev)
  # OpenSSL's headers, for the fuzz target that plays a TLS server in process.
  want+=(libssl-dev)
  # The system security provider (GSSAPI) and its peers: a throw-away Kerberos
  # realm (KDC, kadmin.local, kinit), apache2's GSSAPI module, the NTLM mechanism.
  want+=(libgssapi-krb5-2 krb5-kdc krb5-admin-server krb5-user libapache2-mod-auth-gssapi gss-ntlmssp)
  # The API reference (the docs target) and its comment filter.
  want+=(doxygen python3)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    SUDO=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The formatting tests run under a German locale, whose decimal separator is a
# comma, to show that numbers on the wire never take local separators.
if [ "${1:-run}" = test ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" != 0 ] && SUDO=sudo
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi
