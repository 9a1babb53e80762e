#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there; the
# manual page must be clean under man --warnings; cpack builds a Debian
# package holding the same files.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/lumeter share/man/man1/lumeter.1 share/doc/lumeter/copyright \
            share/bash-completion/completions/lumeter; do
  [ -e "$scratch/prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
[ "$(printf '\n' | "$scratch/prefix/bin/lumeter")" = "Input file name (leave blank to quit): " ] ||
  { echo "the installed program does not start"; exit 1; }

if command -v man >/dev/null; then
  warnings=$(man --warnings -l "$scratch/prefix/share/man/man1/lumeter.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man --warnings: $warnings"; exit 1; }
fi

if command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
  deb=$(ls "$scratch"/package/lumeter_*.deb)
  contents=$(dpkg-deb --contents "$deb")
  for file in ./usr/bin/lumeter ./usr/share/man/man1/lumeter.1 \
              ./usr/share/bash-completion/completions/lumeter; do
    grep -q " $file\$" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
  done
  for field in Package Version Maintainer Description; do
    dpkg-deb --field "$deb" "$field" | grep -q . || { echo "the package has no $field"; exit 1; }
  done
fi
echo "install and package: ok"
