#!/usr/bin/env bash
# Where the project stands on speed: builds the benchmarks that have a reference, runs each
# beside its reference in one process and prints one table of medians: benchmark, ours,
# reference, ratio, goal.
#   bench/run.sh            every row
#   bench/run.sh decode     the rows whose name contains "decode"
# The repetitions of both sides are interleaved at random, so the load of a busy machine falls on
# both alike; REPS sets their number (default 5). The spread of the repetitions is printed beside
# each median. The machine's load (the 1-, 5- and 15-minute averages beside its processor count)
# is printed before and after the runs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${RAZUVOD_BUILD_DIR:-$ROOT/build}
REPS=${REPS:-5}
ONLY=${1:-}

# name | benchmark program | ours | reference | goal ("ratio<=x", "ours<=x us" or "-") | the
# time compared: real (elapsed) or cpu (the process's processor time, which does not count the
# waits for a processor on a busy machine), or counter:NAME for a value the benchmarks report
# as that counter
ROWS=(
  "mailbox round trip, 1 caller|runtime_bench|BM_MailboxRoundTrip/real_time/threads:1|BM_CondvarRoundTrip/real_time|ours<=10 us|real"
  "whisper.cpp recogniser, default threads|whisper_bench|BM_Recogniser/n_threads:0/iterations:5/process_time/real_time|BM_WhisperFullDirect/n_threads:0/iterations:5/process_time/real_time|ratio<=1.05|real"
  "whisper.cpp recogniser, 1 thread, CPU time|whisper_bench|BM_Recogniser/n_threads:1/iterations:5/process_time/real_time|BM_WhisperFullDirect/n_threads:1/iterations:5/process_time/real_time|ratio<=1.05|cpu"
  "decode 10-min MP3 to 16 kHz mono|decode_bench|BM_DecodeMp3Ours/iterations:3|BM_DecodeMp3FfmpegTool/iterations:3|ratio<=1.1|real"
  "content search over 100 sessions of 1,000 segments, beside SQLite reading the same rows|content_search_bench|BM_ContentSearch/real_time|BM_SqliteReadSameRows/real_time|ratio<=1.5|real"
  "read and write 100,000 stored reference pointers, beside nlohmann::json parse and dump|rag_reference_bench|BM_ReadWriteReferencePointers/iterations:3|BM_NlohmannParseDump/iterations:3|-|real"
  "folder source ingest of 500 text files from no corpus, spawn_ingest beside one library ingest_source over the folder, generated models|rag_ingest_job_bench|BM_SpawnIngest500/iterations:3/real_time|BM_LibraryIngestSource500/iterations:3/real_time|ratio<=1.3|real"
  "open a chat of 10,000 messages (load_chat: the 200 newest), beside its three statements through the sqlite3 C API|rag_chat_bench|BM_LoadChat|BM_BareStatements|ratio<=1.5|real"
  "a chat question over three folder sources of 30 documents, waited for with a scripted model, beside three searches on corpus searchers already built|rag_chat_answer_bench|BM_QuestionOverThreeSources|BM_ThreeRetrievalsOnBuiltSearchers|ratio<=2|real"
  "text of a 200-page PDF, extract_pdf_pages beside pdftotext|document_extraction_bench|BM_ExtractPdfPages200|BM_PdftotextTool200|-|real"
  "read a 50 MB Shift_JIS text file, read_text_file_with_encoding beside ICU's detector over the whole input followed by iconv's conversion|document_extraction_bench|BM_ReadShiftJis50MB/iterations:3|BM_IcuDetectThenIconv50MB/iterations:3|ratio<=1.2|real"
  "read a 50 MB Shift_JIS text file, read_text_file_with_encoding beside the iconv tool alone|document_extraction_bench|BM_ReadShiftJis50MB/iterations:3|BM_IconvTool50MB/iterations:3|-|real"
  "SentencePiece encode_ids of 1 MB of meeting text, beside libsentencepiece on the same Unigram model|rag_models_bench|BM_EncodeIds|BM_LibSentencePieceEncode|-|cpu"
  "embed 16 texts at [16, 512] on a 140 MB random graph, beside a bare Session::run of the same rows|rag_models_bench|BM_Embed16/real_time|BM_BareSessionRun16/real_time|-|real"
  "embed one query at the built-in framing [16, 512] (15 padding rows), beside its row alone [1, 512]|rag_models_bench|BM_EmbedQueryAtBuiltInFraming/real_time|BM_QueryRowAlone/real_time|-|real"
  "embed one 22-token query through the open-shaped network of the published form, beside the built-in framing [16, 512]|rag_models_bench|BM_EmbedQueryOpenShapes/real_time|BM_EmbedQueryAtBuiltInFraming/real_time|-|real"
  "rerank 16 hits of 200 characters through the open-shaped network of the published form, beside the built-in framing [16, 256]|rag_models_bench|BM_Rerank16OpenShapes/real_time|BM_Rerank16AtBuiltInFraming/real_time|-|real"
  "full-text indexing of 10,000 Japanese chunks in batches of 256, beside one FTS5 table with the unicode61 tokenizer|rag_fulltext_bench|BM_IndexChunks/iterations:1|BM_IndexUnicode61/iterations:1|-|real"
  "full-text indexing of 10,000 Japanese chunks in batches of 256, beside one bare MeCab parse of each chunk and an FTS5 insert of its pre-split tokens with the chunk's row|rag_fulltext_bench|BM_IndexChunks/iterations:1|BM_IndexBareMecabPreSplit/iterations:1|ratio<=1.3|real"
  "full-text search p50 over 100,000 chunks, beside a bare FTS5 MATCH ordered by bm25 on the same file|rag_fulltext_bench|BM_Search/real_time|BM_BareMatch/real_time|-|real"
  "reading text of a 600-byte Japanese chunk, beside a bare MeCab parse|rag_fulltext_bench|BM_ReadingText|BM_BareMecabParse|-|real"
  "exact top-15 over 20,000 x 256 vectors, beside faiss IndexFlatIP in memory|rag_vector_bench|BM_ExactNearest20k/real_time|BM_FlatIpInMemory20k/real_time|-|real"
  "exact store scan over 20,000 x 256 vectors, beside a bare in-memory scan of the same vectors|rag_vector_bench|BM_ExactNearest20k/real_time|BM_BareScanInMemory20k/real_time|-|real"
  "nearest top-15 under Auto at 100,000 x 256 (index complete), beside a bare faiss search with the same nprobe and efSearch|rag_vector_bench|BM_AutoNearest100k/real_time|BM_BareFaissSearch100k/real_time|-|real"
  "recall@15 of Auto at 100,000 x 256 uniform random vectors (index complete), beside faiss's own IVF with the same partitions and probes|rag_vector_bench|BM_AutoRecall100k/uniform/iterations:1|BM_FaissIvfRecall100k/uniform/iterations:1|-|counter:recall_at_15"
  "recall@15 of Auto at 100,000 x 256 vectors around 1,000 centres (index complete), beside faiss's own IVF with the same partitions and probes|rag_vector_bench|BM_AutoRecall100k/clustered/iterations:1|BM_FaissIvfRecall100k/clustered/iterations:1|-|counter:recall_at_15"
  "unchanged rerun of ingest_source over 2,000 text files, beside the folder walk and fingerprints alone|rag_ingest_bench|BM_UnchangedRerun2000/real_time|BM_WalkAndFingerprints2000/real_time|-|real"
  "hybrid retrieve p50 under Auto over 100,000 chunks (index complete), beside the bare FTS5 query on the same fts.sqlite|rag_hybrid_bench|BM_HybridAuto/p50/iterations:1/manual_time|BM_BareFts5/p50/iterations:1/manual_time|ours<=15000 us|real"
  "hybrid retrieve p95 under Auto over 100,000 chunks, beside the bare FTS5 query|rag_hybrid_bench|BM_HybridAuto/p95/iterations:1/manual_time|BM_BareFts5/p95/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto over 100,000 chunks, beside a bare faiss search with the same nprobe and efSearch|rag_hybrid_bench|BM_HybridAuto/p50/iterations:1/manual_time|BM_BareFaiss/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p95 under Auto over 100,000 chunks, beside the bare faiss search|rag_hybrid_bench|BM_HybridAuto/p95/iterations:1/manual_time|BM_BareFaiss/p95/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto over 100,000 chunks, beside the bare FTS5 query and faiss search one after the other|rag_hybrid_bench|BM_HybridAuto/p50/iterations:1/manual_time|BM_BareFts5ThenFaiss/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p95 under Auto over 100,000 chunks, beside the bare FTS5 query and faiss search one after the other|rag_hybrid_bench|BM_HybridAuto/p95/iterations:1/manual_time|BM_BareFts5ThenFaiss/p95/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Exact over 100,000 x 256 vectors, beside a bare exact scan of the same vectors in memory|rag_hybrid_bench|BM_HybridExact/p50/iterations:1/manual_time|BM_BareScanInMemory/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p95 under Exact over 100,000 x 256 vectors, beside the bare exact scan in memory|rag_hybrid_bench|BM_HybridExact/p95/iterations:1/manual_time|BM_BareScanInMemory/p95/iterations:1/manual_time|-|real"
  "processor time of the whole process over a run of hybrid retrieves under Auto over 100,000 chunks, beside their wall time|rag_hybrid_bench|BM_HybridAutoClock/cpu/iterations:1/manual_time|BM_HybridAutoClock/wall/iterations:1/manual_time|ratio<=1.3|real"
  "hybrid retrieve p50 under Auto, its step embedding the query, beside the whole retrieve|rag_hybrid_bench|BM_HybridAutoStep/Embedding/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto, its step the vector search, beside the whole retrieve|rag_hybrid_bench|BM_HybridAutoStep/VectorSearch/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto, its step the full-text search, beside the whole retrieve|rag_hybrid_bench|BM_HybridAutoStep/FullTextSearch/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto, its step metadata resolution, beside the whole retrieve|rag_hybrid_bench|BM_HybridAutoStep/MetadataResolution/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto, its step the vector fetch for MMR, beside the whole retrieve|rag_hybrid_bench|BM_HybridAutoStep/VectorFetchForMmr/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto, its step fusion, reranking and MMR, beside the whole retrieve|rag_hybrid_bench|BM_HybridAutoStep/Fusion/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto with snippets (the pipeline as built), beside it without|rag_hybrid_bench|BM_HybridAutoWithSnippets/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "hybrid retrieve p50 under Auto with an ONNX reranker (the test graph at 16 x 512), beside it without|rag_hybrid_bench|BM_HybridAutoWithOnnxReranker/iterations:1/manual_time|BM_HybridAuto/p50/iterations:1/manual_time|-|real"
  "a chat question's retrieval p50 (query embedded, hybrid search over 100,000 chunks, hits reranked), networks of the built-in architecture in the open-shaped published form, beside the fixed-shape form|rag_hybrid_bench|BM_QuestionRetrieval/open/iterations:1/manual_time|BM_QuestionRetrieval/fixed/iterations:1/manual_time|-|real"
  "read a session of 5,000 transcriptions|transcript_read_bench|BM_GetAllTranscriptions|BM_JoinedQuery|ratio<=1.5|real"
  "SHA-256 of a 1 GiB model file, beside sha256sum|sha256_bench|BM_GetSha256Hash/iterations:3/real_time|BM_Sha256sumTool/iterations:3/real_time|ratio<=1.1|real"
  "whole pipeline on a 10-min clip, whisper.cpp alone in 30-s pieces|pipeline_bench|BM_WholePipeline/iterations:1/manual_time|BM_WhisperAlone30sPieces/iterations:1/manual_time|-|real"
  "LLM generation of 128 tokens, run_stream beside llama-bench -n 128|llm_bench|BM_RunStreamGenerate128/manual_time|BM_LlamaBenchGenerate128/manual_time|ratio<=1.05|real"
  "LLM prompt of 512 tokens, run_stream beside llama-bench -p 512|llm_bench|BM_RunStreamPrompt512/manual_time|BM_LlamaBenchPrompt512/manual_time|ratio<=1.05|real"
  "LLM worker stream of 256 tokens, tiny model, beside llama_decode in-process|llm_worker_bench|BM_WorkerStream256/tiny/iterations:3/manual_time|BM_DirectDecode256/tiny/iterations:3/manual_time|-|real"
  "LLM worker stream of 256 tokens, 8 layers x 512, beside llama_decode in-process|llm_worker_bench|BM_WorkerStream256/l8x512/iterations:3/manual_time|BM_DirectDecode256/l8x512/iterations:3/manual_time|-|real"
  "LLM loop StreamPrompt of 256 tokens, tiny model, beside the worker client's stream alone|llm_worker_bench|BM_LoopStream256/tiny/iterations:3/manual_time|BM_WorkerStream256/tiny/iterations:3/manual_time|-|real"
  "LLM loop StreamPrompt of 256 tokens, 8 layers x 512, beside the worker client's stream alone|llm_worker_bench|BM_LoopStream256/l8x512/iterations:3/manual_time|BM_WorkerStream256/l8x512/iterations:3/manual_time|-|real"
  "LLM token count of a 200-character text, token_length through the worker beside llama_tokenize in-process, tiny model|llm_worker_bench|BM_WorkerTokenLength200/tiny/real_time|BM_DirectTokenize200/tiny/real_time|-|real"
  "Japanese punctuation of a 300-character text, run_punctuation_modifier beside three bare session runs of its ids (ONNX Runtime's default options), model of the real shapes|punctuation_bench|BM_RunPunctuationModifier/process_time/real_time|BM_ThreeSessionRuns/process_time/real_time|-|real"
  "Japanese punctuation of a 300-character text, run_punctuation_modifier beside three bare session runs of its ids with our session options (spinning off), model of the real shapes|punctuation_bench|BM_RunPunctuationModifier/process_time/real_time|BM_ThreeSessionRunsOurOptions/process_time/real_time|-|real"
  "Japanese punctuation of a 300-character text, run_punctuation_modifier beside three bare session runs (ONNX Runtime's default options) each followed by one read of the logit row of every mask|punctuation_bench|BM_RunPunctuationModifier/process_time/real_time|BM_ThreeSessionRunsReadingMaskedRows/process_time/real_time|ratio<=1.2|real"
  "Japanese punctuation of a 300-character text, processor time of the whole process (ONNX Runtime's threads included), run_punctuation_modifier beside three bare session runs of its ids (ONNX Runtime's default options)|punctuation_bench|BM_RunPunctuationModifier/process_time/real_time|BM_ThreeSessionRuns/process_time/real_time|-|cpu"
  "online speaker mini-batch at 10 min (300 micro-clusters), beside direct-form HDBSCAN|speaker_separator_bench|BM_OnlineMiniBatch/minutes:10/iterations:3|BM_DirectFormClustering/minutes:10/iterations:3|-|real"
  "online speaker mini-batch at 1 h (1,800 micro-clusters), beside direct-form HDBSCAN|speaker_separator_bench|BM_OnlineMiniBatch/minutes:60/iterations:3|BM_DirectFormClustering/minutes:60/iterations:3|-|real"
  "online speaker mini-batch at 2 h (3,600 micro-clusters), beside direct-form HDBSCAN|speaker_separator_bench|BM_OnlineMiniBatch/minutes:120/iterations:3|BM_DirectFormClustering/minutes:120/iterations:3|ours<=0.2 s|real"
  "online speaker mini-batch at 4 h (7,200 micro-clusters), beside direct-form HDBSCAN|speaker_separator_bench|BM_OnlineMiniBatch/minutes:240/iterations:3|BM_DirectFormClustering/minutes:240/iterations:3|-|real"
)

# Word spacing: the text of a 200-page PDF whose words stand apart by TJ displacements and whose
# lines move down by Td (the spaces and line breaks come from the text positions).
ROWS+=(
  "text of a 200-page typeset PDF (words set apart by TJ displacements), extract_pdf_pages beside pdftotext|document_extraction_bench|BM_ExtractPdfPagesTypeset200|BM_PdftotextToolTypeset200|-|real"
)

# A folder ingest that crosses the row count from which the corpus keeps an approximate vector
# index: the job builds that index once, after its last batch.
ROWS+=(
  "folder source ingest of 3,000 text files (27,000 chunks, past the approximate-index threshold) from no corpus, spawn_ingest beside one library ingest_source over the folder, generated models|rag_ingest_job_bench|BM_SpawnIngest3000/iterations:1/real_time|BM_LibraryIngestSource3000/iterations:1/real_time|-|real"
)

selected=()
for row in "${ROWS[@]}"; do
  [[ -z "$ONLY" || "${row%%|*}" == *"$ONLY"* ]] && selected+=("$row")
done
[ ${#selected[@]} -gt 0 ] || { echo "run.sh: no benchmark named like '$ONLY'" >&2; exit 2; }

programs=$(printf '%s\n' "${selected[@]}" | cut -d'|' -f2 | sort -u)

[ -f "$BUILD_DIR/build.ninja" ] || "$ROOT/scripts/setup.sh"
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "${JOBS:-6}" $(printf -- '--target %s ' $programs) >/dev/null
# The whisper, pipeline and punctuation benchmarks read the generated models and clip, the
# document benchmark the generated PDF, the hybrid retrieval benchmark the test reranker and its
# tokenizer, the folder ingest benchmark the generated retrieval models.
(cd "$BUILD_DIR" && ctest -R '^fixture_(whisper_model|speech|segmentation_model|punctuation_model|documents|rag_models|sentencepiece_models)$' >/dev/null)

# The LLM benchmark reads a random model of the micro-benchmark's p0 shape, written once into the
# build folder, and runs the llama-bench that scripts/setup.sh --llama-bench builds.
if grep -qx llm_bench <<<"$programs"; then
  prefix=$(sed -n 's/^RAZUVOD_DEPS_PREFIX:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
  export RAZUVOD_LLM_BENCH_MODEL=$BUILD_DIR/bench/llama_p0.gguf
  /usr/bin/python3 -B "$ROOT/tests/fixtures/make_llama_model.py" \
    "$prefix/share/sentencepiece/llama_3_1_tokeniser.model" "$prefix/share/gguf-py" \
    "$RAZUVOD_LLM_BENCH_MODEL" p0
  llama_version=$(sed -n 's/^LLAMA_PKG=.*@//p' "$ROOT/scripts/setup.sh")
  export RAZUVOD_LLAMA_BENCH=${XDG_CACHE_HOME:-$HOME/.cache}/razuvod-llama-bench/$llama_version/llama-bench
  [ -x "$RAZUVOD_LLAMA_BENCH" ] || "$ROOT/scripts/setup.sh" --llama-bench
fi

# The retrieval benchmarks read random networks of the built-in models' architecture (four files
# of 147 MB), written once into the build folder.
if grep -qxE 'rag_models_bench|rag_hybrid_bench' <<<"$programs"; then
  /usr/bin/python3 -B "$ROOT/tests/fixtures/make_rag_bench_model.py" "$BUILD_DIR/bench"
fi

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

load() { echo "run.sh: load $1: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"; }
load before

# Each program runs once, over the benchmarks of all its rows.
for program in $programs; do
  names=$(printf '%s\n' "${selected[@]}" | awk -F'|' -v p="$program" '$2 == p {print $3; print $4}')
  filter="^($(echo "$names" | sed 's/[][().*+?^$|]/\\&/g' | paste -sd'|'))\$"
  echo "run.sh: running $program ..." >&2
  "$BUILD_DIR/bench/$program" --benchmark_filter="$filter" --benchmark_repetitions="$REPS" \
    --benchmark_enable_random_interleaving=true --benchmark_out="$OUT/$program.json" \
    --benchmark_out_format=json >/dev/null 2>"$OUT/$program.log" ||
    { cat "$OUT/$program.log" >&2; exit 1; }
done
load after

printf '%s\n' "${selected[@]}" | /usr/bin/python3 -c '
import json, statistics, sys

out = sys.argv[1]
SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def times(program):
    """Real and CPU time in seconds of every repetition, by benchmark name."""
    with open(f"{out}/{program}.json") as f:
        report = json.load(f)
    found = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "iteration" and not b.get("error_occurred"):
            per = found.setdefault(b["run_name"], {"real": [], "cpu": []})
            per["real"].append(b["real_time"] * SECONDS[b["time_unit"]])
            per["cpu"].append(b["cpu_time"] * SECONDS[b["time_unit"]])
            for key, value in b.items():
                if isinstance(value, (int, float)):
                    per.setdefault("counter:" + key, []).append(value)
    return found

def shown(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"

def spread(values):
    return f"±{100 * (max(values) - min(values)) / 2 / statistics.median(values):.0f}%"

def verdict(goal, ours, ratio):
    if goal == "-":
        return "-"
    kind, limit = goal.split("<=")
    if kind == "ratio":
        met = ratio <= float(limit)
    else:
        value, unit = limit.split()
        met = ours <= float(value) * SECONDS[unit]
    return goal + (" met" if met else " missed")

rows = [line.rstrip("\n").split("|") for line in sys.stdin if line.strip()]
cache = {}
table = [("benchmark", "ours", "reference", "ratio", "goal")]
for name, program, ours_name, ref_name, goal, clock in rows:
    found = cache.setdefault(program, times(program))
    ours, ref = found.get(ours_name, {}).get(clock), found.get(ref_name, {}).get(clock)
    if not ours or not ref:
        table.append((name, "failed", "failed", "-", goal))
        continue
    o, r = statistics.median(ours), statistics.median(ref)
    show = (lambda v: f"{v:.3f}") if clock.startswith("counter:") else shown
    table.append((name, f"{show(o)} {spread(ours)}", f"{show(r)} {spread(ref)}",
                  f"{o / r:.2f}", verdict(goal, o, o / r)))
widths = [max(len(row[i]) for row in table) for i in range(5)]
for row in table:
    print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
' "$OUT"
