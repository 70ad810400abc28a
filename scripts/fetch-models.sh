#!/usr/bin/env bash
# Fetches the model files the program carries inside itself (the speech-segmentation and
# speaker-embedding networks) from the model hub, each pinned to a commit and checked by size
# and SHA-256 before it is renamed into place. Needs internet; nothing else runs it.
#   scripts/fetch-models.sh                 the built-in list below
#   scripts/fetch-models.sh --list <file>   another list in the same form (the tests' own)
#
# Each file goes to two folders:
#   - the folder the build embeds from: $RAZUVOD_EMBEDDED_MODELS_DIR, by default the folder
#     scripts/setup.sh passes to CMake; a build configured afterwards carries the files;
#   - "resources/embedded" in the application's data folder ($XDG_DATA_HOME/razuvod, by default
#     ~/.local/share/razuvod), where an existing build that carries no copy reads them.
# The hub is $RAZUVOD_MODEL_HUB_URL when set (a loopback hub in the tests), else the public one.
# A file already in place with the right size and digest is not fetched again. A download is
# never resumed: it starts afresh in a temporary file beside its destination, and a file that
# fails a check, or a transfer that fails, leaves nothing behind.
set -euo pipefail

HUB=${RAZUVOD_MODEL_HUB_URL:-https://huggingface.co}
HUB=${HUB%/}
# The same default as scripts/setup.sh.
EMBED_DIR=${RAZUVOD_EMBEDDED_MODELS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/razuvod-embedded-models}
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  DATA_DIR=$XDG_DATA_HOME/razuvod
else
  DATA_DIR=${HOME:?"neither XDG_DATA_HOME nor HOME is set"}/.local/share/razuvod
fi
RUNTIME_DIR=$DATA_DIR/resources/embedded

# One file a line: our file name, repository, path in the repository, revision, SHA-256, bytes.
builtin_list() {
  cat <<'EOF'
wespeaker_voxceleb_resnet34.onnx Wespeaker/wespeaker-voxceleb-resnet34-LM voxceleb_resnet34_LM.onnx f0c48c298fd835726c27956a5d617bad7115627e 7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068 26530309
wespeaker_voxceleb_ecapa_tdnn512.onnx Wespeaker/wespeaker-ecapa-tdnn512-LM voxceleb_ECAPA512_LM.onnx a2f3dcb1c8702caccc7a55ceb57f5e8d1842112b d71b85d9b48058ef68004f04f1b78acebefb9dfcf542e19b976a12a5ad1f10b0 24861931
pyannote_segmentation.onnx onnx-community/pyannote-segmentation-3.0 onnx/model.onnx 733a93b6473d019a773298e08cefa686894b1854 057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25 5986908
EOF
}

LIST=""
if [ "${1:-}" = "--list" ]; then
  LIST=${2:?"--list needs a file"}
  shift 2
fi
[ $# -eq 0 ] || { echo "usage: scripts/fetch-models.sh [--list <file>]" >&2; exit 2; }

# The temporary file of the transfer or copy under way, removed on every way out.
PARTIAL=""
trap '[ -z "$PARTIAL" ] || rm -f "$PARTIAL"' EXIT

# Whether <file> has <bytes> bytes and the SHA-256 <digest>.
matches() {
  local file=$1 digest=$2 bytes=$3
  [ -f "$file" ] && [ "$(stat -c %s "$file")" = "$bytes" ] &&
    [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$digest" ]
}

# Checks the temporary file against <digest> and <bytes> and renames it to <target>; a file
# that fails is removed and the script ends.
check_and_place() {
  local name=$1 digest=$2 bytes=$3 target=$4 got
  got=$(stat -c %s "$PARTIAL")
  if [ "$got" != "$bytes" ]; then
    rm -f "$PARTIAL"
    echo "fetch-models: $name has $got bytes, not the expected $bytes; removed" >&2
    exit 1
  fi
  got=$(sha256sum "$PARTIAL" | cut -d' ' -f1)
  if [ "$got" != "$digest" ]; then
    rm -f "$PARTIAL"
    echo "fetch-models: $name has the SHA-256 $got, not the expected $digest; removed" >&2
    exit 1
  fi
  mv -f "$PARTIAL" "$target"
  PARTIAL=""
}

# Puts one file in the embed folder (fetched unless already right) and in the data folder
# (copied from the embed folder unless already right).
install_model() {
  local name=$1 repo=$2 path=$3 revision=$4 digest=$5 bytes=$6
  local url="$HUB/$repo/resolve/$revision/$path?download=true"
  local target=$EMBED_DIR/$name
  if matches "$target" "$digest" "$bytes"; then
    echo "fetch-models: $name already in $EMBED_DIR"
  else
    PARTIAL=$(mktemp "$EMBED_DIR/.$name.XXXXXX")
    if ! curl --fail --location --silent --show-error --output "$PARTIAL" "$url"; then
      echo "fetch-models: could not fetch $name from $url" >&2
      exit 1
    fi
    check_and_place "$name" "$digest" "$bytes" "$target"
    echo "fetch-models: fetched $name ($bytes bytes, SHA-256 $digest) from $url into $EMBED_DIR"
  fi
  if matches "$RUNTIME_DIR/$name" "$digest" "$bytes"; then
    echo "fetch-models: $name already in $RUNTIME_DIR"
  else
    PARTIAL=$(mktemp "$RUNTIME_DIR/.$name.XXXXXX")
    cp "$target" "$PARTIAL"
    check_and_place "$name" "$digest" "$bytes" "$RUNTIME_DIR/$name"
    echo "fetch-models: copied $name into $RUNTIME_DIR"
  fi
}

main() {
  mkdir -p "$EMBED_DIR" "$RUNTIME_DIR"
  local lines
  if [ -n "$LIST" ]; then
    lines=$(cat "$LIST")
  else
    lines=$(builtin_list)
  fi
  local name repo path revision digest bytes extra
  while read -r name repo path revision digest bytes extra; do
    [ -n "$name" ] && [ "${name:0:1}" != "#" ] || continue
    if [ -z "$bytes" ] || [ -n "$extra" ]; then
      echo "fetch-models: malformed list line for $name" >&2
      exit 1
    fi
    install_model "$name" "$repo" "$path" "$revision" "$digest" "$bytes"
  done <<<"$lines"
  if [ -z "$LIST" ]; then
    echo "fetch-models: wespeaker_voxblink2_samresnet34_ft.onnx has no published file and is not fetched"
  fi
  echo "fetch-models: a build configured with RAZUVOD_EMBEDDED_MODELS_DIR=$EMBED_DIR carries these files inside the program"
}

main
