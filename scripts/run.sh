#!/usr/bin/env bash
# Sets up (fast when cached), fetches the model files that are missing, builds and starts the
# application. Without internet the fetch says in one line which files are missing, and the
# application starts without them.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The packages first (the fetch needs curl), then the models, so that the build carries them.
"$ROOT/scripts/setup.sh" --deps-only
"$ROOT/scripts/fetch-models.sh" --if-missing
"$ROOT/scripts/setup.sh"
exec "$ROOT/build/gui/app/razuvod"
