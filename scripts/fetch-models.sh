#!/usr/bin/env bash
# Fetches the model files the program loads as its own (the speech-segmentation and
# speaker-embedding networks, the retrieval chat's tokenizer, embedder and reranker) from the
# model hub, each pinned to a commit and checked by size and SHA-256 before it is renamed into
# place. Needs internet; scripts/run.sh runs it when files are missing, the tests never do.
#   scripts/fetch-models.sh                 the built-in list below
#   scripts/fetch-models.sh --list <file>   another list in the same form (the tests' own)
#   scripts/fetch-models.sh --if-missing    only when a file of the list is not in place; a
#                                           failed fetch then prints one line naming the files
#                                           still missing and ends successfully
#
# Each file goes to two folders:
#   - the folder the build embeds from: $RAZUVOD_EMBEDDED_MODELS_DIR, by default the folder
#     scripts/setup.sh passes to CMake; a build configured afterwards carries the files;
#   - "resources/embedded" in the application's data folder ($XDG_DATA_HOME/razuvod, by default
#     ~/.local/share/razuvod), where an existing build that carries no copy reads them.
# A file marked "data" in the list goes to the data folder only: the program always reads it
# from there (the two retrieval networks, 147 MB each, would make every program that links the
# model runtime that much larger and slower to link).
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

# One file a line: our file name, repository, path in the repository, revision, SHA-256, bytes,
# and "data" for a file that goes to the data folder only.
builtin_list() {
  cat <<'EOF'
rag_sentencepiece.model cl-nagoya/ruri-v3-30m tokenizer.model 24899e5de370b56d179604a007c0d727bf144504 008293028e1a9d9a1038d9b63d989a2319797dfeaa03f171093a57b33a3a8277 1831879
rag_embedder.onnx onnx-community/ruri-v3-30m-ONNX onnx/model.onnx 1b41a27f31213fc55a9c4653c067770e39406408 5ffd75c4d39c2d783efc46f45c1b5c9b0e19699e2b2b60396ae45dbd7d8ef869 147020821 data
rag_reranker.onnx hotchpotch/japanese-reranker-xsmall-v2 onnx/model.onnx de99fd2f16c7b5df1df1bcc1d9ad2c16d88ce93a 4d668ba88cd62107b6d8c0365313ac4d76030873a0ed99dcbfd5c1636f26ada8 147250318 data
wespeaker_voxceleb_resnet34.onnx Wespeaker/wespeaker-voxceleb-resnet34-LM voxceleb_resnet34_LM.onnx f0c48c298fd835726c27956a5d617bad7115627e 7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068 26530309
wespeaker_voxceleb_ecapa_tdnn512.onnx Wespeaker/wespeaker-ecapa-tdnn512-LM voxceleb_ECAPA512_LM.onnx a2f3dcb1c8702caccc7a55ceb57f5e8d1842112b d71b85d9b48058ef68004f04f1b78acebefb9dfcf542e19b976a12a5ad1f10b0 24861931
pyannote_segmentation.onnx onnx-community/pyannote-segmentation-3.0 onnx/model.onnx 733a93b6473d019a773298e08cefa686894b1854 057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25 5986908
EOF
}

LIST=""
IF_MISSING=""
while [ $# -gt 0 ]; do
  case $1 in
    --list) LIST=${2:?"--list needs a file"}; shift 2 ;;
    --if-missing) IF_MISSING=1; shift ;;
    *) echo "usage: scripts/fetch-models.sh [--list <file>] [--if-missing]" >&2; exit 2 ;;
  esac
done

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

# Fetches one file into <folder> unless it is already right there.
fetch_into() {
  local folder=$1 name=$2 repo=$3 path=$4 revision=$5 digest=$6 bytes=$7
  local url="$HUB/$repo/resolve/$revision/$path?download=true"
  if matches "$folder/$name" "$digest" "$bytes"; then
    echo "fetch-models: $name already in $folder"
    return 0
  fi
  PARTIAL=$(mktemp "$folder/.$name.XXXXXX")
  if ! curl --fail --location --silent --show-error --output "$PARTIAL" "$url"; then
    echo "fetch-models: could not fetch $name from $url" >&2
    exit 1
  fi
  check_and_place "$name" "$digest" "$bytes" "$folder/$name"
  echo "fetch-models: fetched $name ($bytes bytes, SHA-256 $digest) from $url into $folder"
}

# Puts one file in the embed folder (fetched unless already right) and in the data folder
# (copied from the embed folder unless already right); a "data" file only in the data folder.
install_model() {
  local name=$1 repo=$2 path=$3 revision=$4 digest=$5 bytes=$6 where=$7
  if [ "$where" = data ]; then
    fetch_into "$RUNTIME_DIR" "$name" "$repo" "$path" "$revision" "$digest" "$bytes"
    return 0
  fi
  fetch_into "$EMBED_DIR" "$name" "$repo" "$path" "$revision" "$digest" "$bytes"
  local target=$EMBED_DIR/$name
  if matches "$RUNTIME_DIR/$name" "$digest" "$bytes"; then
    echo "fetch-models: $name already in $RUNTIME_DIR"
  else
    PARTIAL=$(mktemp "$RUNTIME_DIR/.$name.XXXXXX")
    cp "$target" "$PARTIAL"
    check_and_place "$name" "$digest" "$bytes" "$RUNTIME_DIR/$name"
    echo "fetch-models: copied $name into $RUNTIME_DIR"
  fi
}

# The list's lines, comments and blank lines left out; a malformed line ends the script.
list_lines() {
  local lines
  if [ -n "$LIST" ]; then
    lines=$(cat "$LIST")
  else
    lines=$(builtin_list)
  fi
  local name repo path revision digest bytes where extra
  while read -r name repo path revision digest bytes where extra; do
    [ -n "$name" ] && [ "${name:0:1}" != "#" ] || continue
    if [ -z "$bytes" ] || [ -n "$extra" ] || { [ -n "$where" ] && [ "$where" != data ]; }; then
      echo "fetch-models: malformed list line for $name" >&2
      exit 1
    fi
    echo "$name $repo $path $revision $digest $bytes $where"
  done <<<"$lines"
}

# The names of the files not in place, one a line: absent, or of another size, in the folder
# where the program or the build reads them (their digests are checked when they are fetched).
missing_files() {
  local lines name repo path revision digest bytes where folder
  lines=$(list_lines)
  while read -r name repo path revision digest bytes where; do
    [ -n "$name" ] || continue
    folder=$EMBED_DIR
    [ "$where" != data ] || folder=$RUNTIME_DIR
    if [ ! -f "$folder/$name" ] || [ "$(stat -c %s "$folder/$name")" != "$bytes" ]; then
      echo "$name"
    fi
  done <<<"$lines"
}

# Fetches only when a file is missing. A failure is told in one line naming the files still
# missing, and the caller goes on without them.
fetch_if_missing() {
  [ -n "$(missing_files)" ] || return 0
  local log reason
  log=$(mktemp)
  if bash "${BASH_SOURCE[0]}" ${LIST:+--list "$LIST"} >"$log" 2>&1; then
    grep '^fetch-models: fetched' "$log" || true
  else
    # The transfer's own error when there is one (no route, no name resolution), else the check's.
    reason=$(grep '^curl: ' "$log" | tail -n 1 || true)
    [ -n "$reason" ] || reason=$(tail -n 1 "$log")
    echo "fetch-models: could not fetch $(missing_files | paste -sd' ' | sed 's/ /, /g')" \
      "($reason); going on without them"
  fi
  rm -f "$log"
}

main() {
  mkdir -p "$EMBED_DIR" "$RUNTIME_DIR"
  local lines
  lines=$(list_lines)
  local name repo path revision digest bytes where
  while read -r name repo path revision digest bytes where; do
    [ -n "$name" ] || continue
    install_model "$name" "$repo" "$path" "$revision" "$digest" "$bytes" "$where"
  done <<<"$lines"
  if [ -z "$LIST" ]; then
    echo "fetch-models: wespeaker_voxblink2_samresnet34_ft.onnx has no published file and is not fetched"
  fi
  echo "fetch-models: a build configured with RAZUVOD_EMBEDDED_MODELS_DIR=$EMBED_DIR carries the files of that folder inside the program"
}

if [ -n "$IF_MISSING" ]; then
  fetch_if_missing
else
  main
fi
