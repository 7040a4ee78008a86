#!/usr/bin/env bash
# Installs into a scratch prefix and checks that a desktop would find the
# program: both executables, the menu entry, the icon and the metadata, and
# that man and bash would find the manual pages and the completion.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/gleanwell bin/gleanwell-cli share/applications/org.example.Gleanwell.desktop \
         share/icons/hicolor/scalable/apps/org.example.Gleanwell.svg share/metainfo/org.example.Gleanwell.metainfo.xml \
         share/man/man1/gleanwell.1.gz share/man/man1/gleanwell-cli.1.gz \
         share/bash-completion/completions/gleanwell-cli share/doc/gleanwell/copyright; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
"$prefix/bin/gleanwell-cli" --version | grep -q '^gleanwell-cli '
MANPATH="$prefix/share/man" man -w gleanwell-cli | grep -qxF "$prefix/share/man/man1/gleanwell-cli.1.gz"
if [ -r /usr/share/bash-completion/bash_completion ]; then
  XDG_DATA_DIRS="$prefix/share" bash -c '. /usr/share/bash-completion/bash_completion
    __load_completion gleanwell-cli && complete -p gleanwell-cli' | grep -q '_gleanwell_cli gleanwell-cli$'
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/org.example.Gleanwell.desktop"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.example.Gleanwell.metainfo.xml" || \
  appstreamcli validate --no-net "$prefix/share/metainfo/org.example.Gleanwell.metainfo.xml"
fi
echo "installed files look right"
