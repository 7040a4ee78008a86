#!/usr/bin/env bash
# Makes the Debian package gleanwell_<version>_<arch>.deb from a release build,
# lists what it holds, checks it and runs lintian on it. Any error or warning
# of lintian, or a missing or stray file, fails the script.
# Usage: scripts/package.sh [--from-build DIR] [OUTPUT-DIR]
#   OUTPUT-DIR        where the package goes (default: the repository's top folder)
#   --from-build DIR  packages the build already made in DIR instead of making
#                     a release build (the test suite does this with its own)
#   BUILD_DIR         the release build's folder (default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=
if [ "${1:-}" = "--from-build" ]; then
  [ $# -ge 2 ] || { echo "package: --from-build needs a folder" >&2; exit 2; }
  build=$(cd "$2" && pwd)
  shift 2
fi
out=${1:-$root}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "$build" ]; then
  cd "$root"
  scripts/install-deps.sh
  build=$root/${BUILD_DIR:-build-release}
  # The compiler and linker flags Debian builds its own packages with:
  # stack protector, fortified functions, read-only relocations bound at start.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  # The dates in the package are the last commit's, so the same sources give
  # the same package.
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
  export SOURCE_DATE_EPOCH
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DGLEANWELL_BUILD_GUI=ON -DGLEANWELL_BUILD_TESTS=OFF -DGLEANWELL_BUILD_BENCH=OFF
  cmake --build "$build" -j"$(nproc)"
fi

for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null ||
    { echo "package: $tool is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
name=gleanwell_${version}_${arch}.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
[ -f "$work/$name" ] || { ls "$work" >&2; echo "package: cpack made no $name" >&2; exit 1; }
cp "$work/$name" "$out/$name"
deb=$out/$name

failures=0
fail() {
  echo "package: FAILED: $*" >&2
  failures=$((failures + 1))
}

echo "== $deb"
dpkg-deb --info "$deb"
echo "== contents"
dpkg-deb --contents "$deb" | tee "$work/contents"
files=$(awk '$1 !~ /^d/ {print $6}' "$work/contents" | sed 's|^\./|/|')

for f in /usr/bin/gleanwell /usr/bin/gleanwell-cli \
         /usr/share/applications/org.example.Gleanwell.desktop \
         /usr/share/icons/hicolor/scalable/apps/org.example.Gleanwell.svg \
         /usr/share/metainfo/org.example.Gleanwell.metainfo.xml \
         /usr/share/man/man1/gleanwell.1.gz /usr/share/man/man1/gleanwell-cli.1.gz \
         /usr/share/bash-completion/completions/gleanwell-cli \
         /usr/share/doc/gleanwell/copyright /usr/share/doc/gleanwell/changelog.gz; do
  grep -qxF "$f" <<<"$files" || fail "the package does not hold $f"
done
# Only programs and shared data: no headers, static libraries, test programs
# or files under /usr/local.
while read -r f; do
  case $f in
    /usr/bin/gleanwell | /usr/bin/gleanwell-cli) ;;
    /usr/share/applications/* | /usr/share/icons/* | /usr/share/metainfo/* | /usr/share/man/man1/* | \
    /usr/share/bash-completion/completions/* | /usr/share/doc/gleanwell/*) ;;
    *) fail "the package holds a stray file: $f" ;;
  esac
done <<<"$files"

[ "$(dpkg-deb --field "$deb" Package)" = gleanwell ] || fail "the package is not named gleanwell"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
  fail "the package's version $(dpkg-deb --field "$deb" Version) is not the project's $version"
# The dependencies come from dpkg-shlibdeps: every library the programs link,
# with the least version that has the symbols they use.
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libqt6core6 libqt6network6 libqt6widgets6 libxlsxwriter4 libc-ares2 libidn2-0; do
  grep -qE "(^|, )$lib \(>= [^)]+\)" <<<"$depends" || fail "Depends names no version of $lib: $depends"
done

dpkg-deb --extract "$deb" "$work/root"
reported=$("$work/root/usr/bin/gleanwell-cli" --version)
[ "$reported" = "gleanwell-cli $version" ] || fail "the packaged gleanwell-cli reports \"$reported\""
for f in "$work"/root/usr/bin/*; do
  ! readelf --sections "$f" | grep -qE '\.(symtab|debug_)' || fail "$f is not stripped"
done

echo "== lintian"
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || status=$?
# Its note about running as root (as the scripts do here) is not about the package.
grep -v '^running with root privileges' "$work/lintian" || true
if [ $status -ne 0 ] || grep -qE '^[EW]: ' "$work/lintian"; then
  fail "lintian reports errors or warnings (or could not run)"
fi

if [ $failures -gt 0 ]; then
  echo "package: $failures check(s) FAILED" >&2
  exit 1
fi
echo "package: $deb is ready"
