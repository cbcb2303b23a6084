#!/usr/bin/env bash
# scripts/run on a clean clone says that the first build takes a while and
# then shows the build's progress (ninja's "[done/total]" lines) rather than
# staying silent. The build is stopped as soon as progress shows.
#   tests/scripts/run_progress_test.sh SOURCE_DIR
set -uo pipefail
source=$1
work=$(mktemp -d)
runner=""
cleanup() {
    if [ -n "$runner" ]; then kill -TERM -- "-$runner" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

git clone -q --no-hardlinks "$source" "$work/clone" || exit 1
# The page tests' npm modules are not what this checks: share the source's.
if [ -d "$source/node_modules" ]; then ln -s "$source/node_modules" "$work/clone/node_modules"; fi

# In a session of its own, so that the whole build can be stopped.
setsid "$work/clone/scripts/run" --background </dev/null >"$work/out" 2>&1 &
runner=$!
deadline=$((SECONDS + 300))
until grep -qE '^\[[0-9]+/[0-9]+\] Building ' "$work/out" 2>/dev/null; do
    if ((SECONDS > deadline)) || ! kill -0 "$runner" 2>/dev/null; then
        echo "FAIL: no build progress within the time limit" >&2
        cat "$work/out" >&2
        exit 1
    fi
    sleep 1
done
kill -TERM -- "-$runner" 2>/dev/null
wait "$runner" 2>/dev/null
runner=""
cat "$work/out"
first=$(grep -nm1 'first build takes several minutes' "$work/out" | cut -d: -f1)
progress=$(grep -nm1 -E '^\[[0-9]+/[0-9]+\] Building ' "$work/out" | cut -d: -f1)
if [ -z "$first" ] || ((first > progress)); then
    echo "FAIL: no word about the first build's length before it started" >&2
    exit 1
fi
echo "scripts/run shows its progress"
