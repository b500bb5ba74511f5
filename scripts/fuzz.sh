#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, fuzzing build mode) and runs them.
#
#   scripts/fuzz.sh [target|all] [seconds-per-target] [jobs]
#   scripts/fuzz.sh --coverage [target|all]
#
# target: host, decoder, headers or all (default all); seconds default 60;
# jobs default 1 (parallel fuzzing processes per target). The run folder
# (initial corpus, findings, logs) is ${ARCUNPACK_FUZZ_DIR:-/tmp/arcunpack-fuzz},
# outside the repository; the initial corpus is written afresh from the test
# fixtures and, when present, the shared corpus of real archives
# (ARCUNPACK_CORPUS_DIR, else ../shared/corpus beside the tree), every input cut
# to its target's maximum length. Each target runs with its dictionary
# (fuzz/dict/). Findings (crash-*, timeout-*, oom-*) of the latest run land in
# <run>/<target>/findings; the grown corpus in <run>/<target>/corpus is kept
# between runs. Exit status is non-zero when any target found something. A
# finding worth keeping goes to fuzz/regressions/<target>/ with its fix.
#
# --coverage builds the targets with clang's source-based coverage instead of
# the sanitizers (build-fuzz-cov), runs the initial and grown corpora once and
# prints line coverage per file of rarlib/ and plugin/, then per folder.
#
# Skips (exit 0) with a message when clang or its fuzzer runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
coverage=0
if [ "${1:-}" = "--coverage" ]; then
  coverage=1
  shift
fi
which_targets=${1:-all}
seconds=${2:-60}
jobs=${3:-1}
run=${ARCUNPACK_FUZZ_DIR:-/tmp/arcunpack-fuzz}
build=${ARCUNPACK_FUZZ_BUILD:-build-fuzz}
[ "$coverage" -eq 1 ] && build=${ARCUNPACK_FUZZ_COVERAGE_BUILD:-build-fuzz-cov}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipping"; exit 0
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - >/dev/null 2>&1; then
  echo "fuzz: clang's fuzzer runtime (libclang_rt.fuzzer) is missing, skipping"; exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARCUNPACK_FUZZ=ON -DARCUNPACK_FUZZ_COVERAGE="$([ "$coverage" -eq 1 ] && echo ON || echo OFF)" \
  -DARCUNPACK_TESTS=OFF >/dev/null
case "$which_targets" in
  all) targets="host decoder headers" ;;
  host|decoder|headers) targets=$which_targets ;;
  *) echo "fuzz: unknown target '$which_targets' (host, decoder, headers, all)"; exit 2 ;;
esac
cmake --build "$build" -j "$(nproc)" --target fuzz_starting_inputs \
  $(for t in $targets; do echo "fuzz_$t"; done) >/dev/null

# Initial corpus: fixtures, bombs, writer archives and the shared archives.
archive_max_len=65536
decoder_max_len=65536
rm -rf "$run/start"
mkdir -p "$run/start/archives" "$run/start/decoder"
corpus="${ARCUNPACK_CORPUS_DIR:-$root/../shared/corpus}"
[ -d "$corpus" ] || corpus=""
ASAN_OPTIONS=detect_leaks=0 LLVM_PROFILE_FILE=/dev/null "$build/fuzz/fuzz_starting_inputs" \
  "$run/start/archives" "$run/start/decoder" "$archive_max_len" "$decoder_max_len" $corpus

start_of() { [ "$1" = decoder ] && echo "$run/start/decoder" || echo "$run/start/archives"; }
dict_of() { [ "$1" = decoder ] && echo "$root/fuzz/dict/decoder.dict" || echo "$root/fuzz/dict/archive.dict"; }

if [ "$coverage" -eq 1 ]; then
  prof="$run/coverage"
  rm -rf "$prof"
  mkdir -p "$prof"
  objects=()
  for t in $targets; do
    mkdir -p "$run/$t/corpus"
    LLVM_PROFILE_FILE="$prof/$t-%p.profraw" "$build/fuzz/fuzz_$t" -runs=0 -timeout=60 \
      -rss_limit_mb=4096 "$run/$t/corpus" "$(start_of "$t")" >"$prof/$t.log" 2>&1 || true
    objects+=(-object "$build/fuzz/fuzz_$t")
  done
  llvm-profdata merge -sparse "$prof"/*.profraw -o "$prof/merged.profdata"
  # Paths come out relative to the build folder; only rarlib/ and plugin/ are shown,
  # each file once (headers appear once per program that uses them).
  llvm-cov report "${objects[@]:1}" -instr-profile="$prof/merged.profdata" \
    | sed -e "s|$root/||" -e 's|^\.\./||' >"$prof/report-all.txt"
  # Columns: Filename Regions Missed Cover Functions Missed Cover Lines Missed Cover ...
  awk '$1 ~ /^(rarlib|plugin)\// && !seen[$1]++ { printf "%-40s %6d lines %6d missed %s\n", $1, $8, $9, $10 }' \
    "$prof/report-all.txt" | sort | tee "$prof/report.txt"
  echo
  awk '{ n = split($1, p, "/"); folder = p[1]; for (i = 2; i < n; ++i) folder = folder "/" p[i];
         lines[folder] += $2; missed[folder] += $4; tl[p[1]] += $2; tm[p[1]] += $4 }
       END {
         for (f in lines) printf "%-22s %6d lines %6d missed %6.2f%%\n", f, lines[f], missed[f],
                                100 * (lines[f] - missed[f]) / (lines[f] ? lines[f] : 1)
         for (f in tl) printf "%-22s %6d lines %6d missed %6.2f%% (whole folder)\n", f, tl[f], tm[f],
                              100 * (tl[f] - tm[f]) / (tl[f] ? tl[f] : 1)
       }' "$prof/report.txt" | sort
  exit 0
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in $targets; do
  start=$(start_of "$t")
  max_len=$([ "$t" = decoder ] && echo "$decoder_max_len" || echo "$archive_max_len")
  dir="$run/$t"
  rm -rf "$dir/findings" "$dir"/fuzz*.log
  mkdir -p "$dir/corpus" "$dir/findings"
  log="$dir/fuzz.log"
  # Rare-feature bookkeeping is kept to features seen fewer than 8 times: at the
  # default it costs more than the target itself on these inputs. An input's
  # share of mutations is scaled by how fast it runs: a few inputs that decode
  # megabytes (a 4 MiB window wrapped, whole PPMd streams) stay in the corpus
  # and are still mutated, but no longer take most of the time.
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len="$max_len"
        -dict="$(dict_of "$t")" -entropic_feature_frequency_threshold=8
        -entropic_scale_per_exec_time=1
        -artifact_prefix="$dir/findings/" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
  fi
  set +e
  (cd "$dir" && "$root/$build/fuzz/fuzz_$t" "${args[@]}" "$dir/corpus" "$start" >"$log" 2>&1)
  rc=$?
  set -e
  runs=$(grep -h 'stat::number_of_executed_units' "$dir"/fuzz*.log 2>/dev/null | awk '{s+=$2} END {print s+0}')
  rate=$(grep -h 'stat::average_exec_per_sec' "$dir"/fuzz*.log 2>/dev/null | awk '{s+=$2} END {print s+0}')
  found=$(find "$dir/findings" -type f | wc -l)
  echo "fuzz_$t: ${seconds}s x $jobs job(s), $runs executions ($rate/s), $found finding(s), exit $rc"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    tail -40 "$log"
  fi
done
exit $status
