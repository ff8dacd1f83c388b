#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is already there.
# Wine's 32-bit half (wine32:i386) is installed only where this machine's kernel runs 32-bit
# programs, which it asks first: where it does not, installing it would stop the 64-bit Wine
# too, so then the i386 architecture is never added and nothing is removed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build make
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  googletest
  wine wine64
  xvfb xauth xdotool openbox imagemagick
  bc procps
)

runs_32_bit=no
if bash scripts/runs-32-bit.sh >/dev/null; then
  runs_32_bit=yes
  packages+=(wine32:i386)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

# npm may come with a Node.js that was not installed from Debian's packages.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root, or install them with: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
if [ "$runs_32_bit" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
