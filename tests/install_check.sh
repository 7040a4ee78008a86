#!/usr/bin/env bash
# Installs into a scratch prefix and checks that a desktop would find the
# program: both executables, the menu entry, the icon and the metadata.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/gleanwell bin/gleanwell-cli share/applications/org.example.Gleanwell.desktop \
         share/icons/hicolor/scalable/apps/org.example.Gleanwell.svg share/metainfo/org.example.Gleanwell.metainfo.xml; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
"$prefix/bin/gleanwell-cli" --version | grep -q '^gleanwell-cli '
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/org.example.Gleanwell.desktop"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.example.Gleanwell.metainfo.xml" || \
  appstreamcli validate --no-net "$prefix/share/metainfo/org.example.Gleanwell.metainfo.xml"
fi
echo "installed files look right"
