#!/bin/sh
# Installs the Debian packages the build needs when any is missing.
# As root it installs them; as another user it prints the exact command to
# run and fails. Usage: ensure-packages.sh PACKAGE...
set -eu

missing=""
for pkg in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $pkg" ;;
  esac
done
[ -z "$missing" ] && exit 0

needs_i386=no
case "$missing" in *:i386*) needs_i386=yes ;; esac
if [ "$needs_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_arch="dpkg --add-architecture i386 && "
else
  add_arch=""
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages:$missing" >&2
  echo "Run as root:" >&2
  echo "  ${add_arch}apt-get update && apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi

echo "Installing:$missing"
[ -n "$add_arch" ] && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
