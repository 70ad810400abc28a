#!/usr/bin/env bash
# Sets up (fast when cached), builds and starts the application.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/scripts/setup.sh"
exec "$ROOT/build/gui/app/razuvod"
