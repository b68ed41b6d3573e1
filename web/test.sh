#!/usr/bin/env bash
# Tests the browser build: the module in Node.js against the native program's fixtures, the
# number parsing the WebAssembly build brings along, and the playground page in headless
# Chromium. Installs what it needs (Chromium, Node.js, npm, g++, the npm packages), builds
# web/dist/ when it is missing, and ends with "N passed, M failed".
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
cd "$web"

need=()
command -v chromium >/dev/null 2>&1 || need+=(chromium)
if ! command -v node >/dev/null 2>&1 || [ "$(node -p 'parseInt(process.versions.node)')" -lt 18 ]; then
  need+=(nodejs)
fi
command -v npm >/dev/null 2>&1 || need+=(npm)
command -v g++ >/dev/null 2>&1 || need+=(g++)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

[ -f dist/vantrel.mjs ] || bash build.sh
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund

mkdir -p test/artifacts
export CHROMIUM=${CHROMIUM:-$(command -v chromium)}
passed=0
failed=0
# The module's tests first, then the page's (one browser at a time keeps the timing calm).
for suite in node browser; do
  results=test/artifacts/$suite.tap
  status=0
  node --test test/"$suite"/*.test.mjs | tee "$results" || status=$?
  pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$results")
  fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$results")
  # A runner that failed without saying which test did still counts as a failure.
  if [ -z "$pass" ] || [ -z "$fail" ] || { [ "$status" -ne 0 ] && [ "$fail" -eq 0 ]; }; then
    fail=$((${fail:-0} + 1))
  fi
  passed=$((passed + ${pass:-0}))
  failed=$((failed + fail))
done

echo "screenshots: $web/test/artifacts/"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
