#!/usr/bin/env bash
# Checks the alerting rules with promtool and runs their unit tests (the *_test.yml beside it).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v promtool >/dev/null; then
  echo "SKIP: promtool not found (Debian package prometheus)"
  exit 77
fi
promtool check rules monitoring/quendral-alerts.yml
promtool test rules tests/monitoring/*_test.yml
