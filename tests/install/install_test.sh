#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there; the
# manual page must be clean under man --warnings; cpack builds a Debian
# package holding the same files, its program stripped, its version the
# program's with the Debian revision, as its changelog says; lintian, where
# it is installed, finds no error in it.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

files=(bin/lumeter share/man/man1/lumeter.1.gz share/doc/lumeter/copyright
       share/doc/lumeter/changelog.Debian.gz share/doc/lumeter/examples/plot-profile.gp
       share/bash-completion/completions/lumeter)
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in "${files[@]}"; do
  [ -e "$scratch/prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
[ ! -e "$scratch/prefix/share/man/man1/lumeter.1" ] || { echo "an uncompressed manual page"; exit 1; }
[ "$(printf '\n' | "$scratch/prefix/bin/lumeter")" = "Input file name (leave blank to quit): " ] ||
  { echo "the installed program does not start"; exit 1; }
version=$("$scratch/prefix/bin/lumeter" --version | sed -n '1s/^lumeter //p')
[ -n "$version" ] || { echo "lumeter --version names no version"; exit 1; }
# gzip -9n: no name and no time stamp in the header (bytes 4 to 7 are 0).
for file in share/man/man1/lumeter.1.gz share/doc/lumeter/changelog.Debian.gz; do
  [ "$(od -An -tx1 -j3 -N5 "$scratch/prefix/$file" | tr -d ' ')" = "0000000000" ] ||
    { echo "$file holds a name or a time stamp"; exit 1; }
done
# Each output is taken whole before grep looks at it: a grep -q that stops
# reading early would end the writer by SIGPIPE, which pipefail counts.
grep -qF "lumeter ($version-" <<<"$(gzip -dc "$scratch/prefix/share/doc/lumeter/changelog.Debian.gz")" || { echo "the changelog is not of version $version"; exit 1; }
grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  <<<"$(head -n 1 "$scratch/prefix/share/doc/lumeter/copyright")" ||
  { echo "the copyright file is not machine-readable"; exit 1; }

if command -v man >/dev/null; then
  warnings=$(man --warnings -l "$scratch/prefix/share/man/man1/lumeter.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man --warnings: $warnings"; exit 1; }
fi

if command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
  deb=$(ls "$scratch"/package/lumeter_*.deb)
  contents=$(dpkg-deb --contents "$deb")
  for file in "${files[@]}"; do
    grep -q " ./usr/$file\$" <<<"$contents" || { echo "the package lacks /usr/$file"; exit 1; }
  done
  for field in Package Maintainer Description; do
    [ -n "$(dpkg-deb --field "$deb" "$field")" ] || { echo "the package has no $field"; exit 1; }
  done
  [ "$(dpkg-deb --field "$deb" Version)" = "$version-$(gzip -dc \
      "$scratch/prefix/share/doc/lumeter/changelog.Debian.gz" | sed -n '1s/.*(.*-\(.*\)).*/\1/p')" ] ||
    { echo "the package's version is not that of the program and the changelog"; exit 1; }
  [ "$(dpkg-deb --field "$deb" Section)/$(dpkg-deb --field "$deb" Priority)" = science/optional ] ||
    { echo "the package's section and priority are not science/optional"; exit 1; }
  dpkg-deb -x "$deb" "$scratch/unpacked"
  if command -v readelf >/dev/null &&
    grep -q symtab <<<"$(readelf -S "$scratch/unpacked/usr/bin/lumeter")"; then
    echo "the packaged program is not stripped"
    exit 1
  fi
  if command -v lintian >/dev/null; then
    status=0
    report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$report" || true
    ((status == 0)) || { echo "lintian finds errors"; exit 1; }
  else
    echo "lintian is not installed (Debian: apt-get install lintian): package not checked by it"
    [ -z "${LUMETER_REQUIRE_LINTIAN:-}" ] || exit 1
  fi
fi
if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is not installed (Debian: apt-get install dpkg-dev): the package is not tried"
  exit 77
fi
echo "install and package: ok"
