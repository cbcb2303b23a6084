#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR and checks it as a user and the
# archive would: lintian shows no errors, the AppStream file and the
# launcher validate, the runtime dependencies are Debian's libraries (no
# -dev packages), and the unpacked programs answer --version and --help with
# the options their man pages list.
#   packaging/check_deb.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

deb=$("$here/make_deb.sh" "$1" "$work")
echo "built $(basename "$deb")"

# lintian refuses nothing when run as root but says so; that is not a finding.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian reports errors"
fi
grep -v 'running with root privileges' "$work/lintian.log" || true

# The optimised build takes Debian's hardening build flags: lintian then
# finds none of its hardening tags (shown only at its info and pedantic
# levels). Sanitizer builds do without them.
if grep -qx 'GLINTORA_HARDENED:INTERNAL=ON' "$1/CMakeCache.txt" 2>/dev/null; then
    lintian --display-info --pedantic \
        --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie \
        "$deb" >"$work/hardening.log" 2>&1 || true
    if grep -q 'hardening-' "$work/hardening.log"; then
        cat "$work/hardening.log" >&2
        fail "lintian's hardening tags are not all gone"
    fi
else
    echo "not a hardened build (sanitizers): lintian's hardening tags not checked"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for path in usr/bin/glintora usr/bin/glintora-tool usr/share/applications/glintora.desktop \
    usr/share/metainfo/io.glintora.Glintora.metainfo.xml usr/share/man/man1/glintora.1.gz \
    usr/share/man/man1/glintora-tool.1.gz usr/share/doc/glintora/copyright \
    usr/share/icons/hicolor/48x48/apps/glintora.png usr/share/icons/hicolor/256x256/apps/glintora.png; do
    [ -f "$root/$path" ] || fail "the package has no /$path"
done

appstreamcli validate --no-net "$root/usr/share/metainfo/io.glintora.Glintora.metainfo.xml" ||
    fail "appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/glintora.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=glintora' "$root/usr/share/applications/glintora.desktop" || fail "launcher Exec"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in *-dev[\ ,]* | *-dev) fail "Depends names a -dev package" ;; esac
for library in libc6 libwebkit2gtk-4.1-0 libavcodec59 libpulse0; do
    [[ $depends == *"$library "* || $depends == *"$library," ]] || fail "Depends lacks $library"
done

version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/glintora-tool" --version)" = "glintora-tool $version" ] ||
    fail "glintora-tool --version"
[ "$("$root/usr/bin/glintora" --version)" = "Glintora $version" ] || fail "glintora --version"

# Every option and command that --help names is in the man page too.
check_help() {
    local program=$1 man=$2 help
    help=$("$root/usr/bin/$program" --help) || { fail "$program --help exits non-zero"; return; }
    [ -n "$help" ] || fail "$program --help prints nothing"
    local page
    page=$(zcat "$root/usr/share/man/man1/$man" | sed 's/\\-/-/g')
    for word in $(grep -oE -- '--[a-z-]+|^  [a-z-]+ ([a-z]+)' <<<"$help" | awk '{print $NF}' | sort -u); do
        grep -qF -- "$word" <<<"$page" || fail "$program --help names $word, its man page does not"
    done
}
check_help glintora glintora.1.gz
check_help glintora-tool glintora-tool.1.gz

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checks passed"
