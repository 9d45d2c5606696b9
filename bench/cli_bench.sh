#!/usr/bin/env bash
# The figures of the tarn command line, in a scratch directory:
#   import  a generated JSON file of records (100 MB by default): time,
#           throughput and peak memory, next to python3's json.load
#   diff    two maps of 1,000,000 entries differing in one entry: time and
#           chunks read (tarn diff --stats)
#   put     a file of random bytes (1 GB by default): throughput, next to
#           sha1sum of the same file
# Heavy, so not part of `make test`. Builds the release tarn first.
#   bench/cli_bench.sh [--import-mb N] [--put-mb N] [--entries N] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
import_mb=100 put_mb=1024 entries=1000000 keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --import-mb) import_mb=$2; shift 2 ;;
    --put-mb) put_mb=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--import-mb N] [--put-mb N] [--entries N] [--keep]" >&2; exit 2 ;;
  esac
done

scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-6}" --target tarn_cli >/dev/null
tarn=$PWD/build/release/tarn
work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-cli-bench-XXXXXX")
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# Seconds and peak resident kB of a command, from GNU time's format.
measure() {
  /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null
  read -r secs kb < time.txt
}
mbps() { python3 -c "print(f'{$1 / 1e6 / max($2, 1e-9):.1f}')"; }

python3 - "$import_mb" <<'PY'
import json, random, sys
target = int(sys.argv[1]) * 1000 * 1000
rng = random.Random(1)
with open("records.json", "w") as f:
    f.write("[")
    n = 0
    size = 1
    while size < target:
        rec = {"id": n, "name": f"user-{n}", "email": f"user{n}@example.org",
               "score": round(rng.random() * 1000, 3), "active": n % 3 != 0,
               "tags": [rng.choice(["red", "green", "blue", "gold"]) for _ in range(3)],
               "address": {"city": rng.choice(["Oslo", "Lima", "Pune", "Kyiv"]),
                           "zip": str(10000 + n % 90000)}}
        text = ("," if n else "") + json.dumps(rec, separators=(",", ":"))
        f.write(text)
        size += len(text)
        n += 1
    f.write("]")
PY
bytes=$(stat -c %s records.json)
echo "import: $(python3 -c "print(f'{$bytes/1e6:.0f}')") MB of JSON records"
measure "$tarn" import -q db::records records.json
echo "  tarn import       $secs s  $(mbps "$bytes" "$secs") MB/s  peak RSS $((kb / 1024)) MB"
measure python3 -c 'import json, sys; json.load(open(sys.argv[1]))' records.json
echo "  python3 json.load $secs s  $(mbps "$bytes" "$secs") MB/s  peak RSS $((kb / 1024)) MB"

python3 - "$entries" <<'PY'
import sys
n = int(sys.argv[1])
for name, changed in (("map1.json", None), ("map2.json", n // 2)):
    with open(name, "w") as f:
        f.write("{")
        f.write(",".join(f'"k{i:08d}":{-1 if i == changed else i}' for i in range(n)))
        f.write("}")
PY
"$tarn" import -q db::m1 map1.json >/dev/null
"$tarn" import -q db::m2 map2.json >/dev/null
echo "diff: two maps of $entries entries differing in one"
start=$(date +%s.%N)
set +e
"$tarn" diff --stats db::m1 db::m2 >diff.txt 2>stats.txt
status=$?
set -e
end=$(date +%s.%N)
echo "  tarn diff         $(python3 -c "print(f'{$end - $start:.3f}')") s (process)  $(cat stats.txt | sed 's/^tarn diff: //')  status $status"
sed 's/^/  | /' diff.txt

head -c "$((put_mb * 1024 * 1024))" /dev/urandom > blob.bin
bytes=$(stat -c %s blob.bin)
cat blob.bin > /dev/null  # both read it from the page cache
echo "put: $put_mb MiB of random bytes"
measure "$tarn" put -q db::blob blob.bin
echo "  tarn put          $secs s  $(mbps "$bytes" "$secs") MB/s  peak RSS $((kb / 1024)) MB"
measure sha1sum blob.bin
echo "  sha1sum           $secs s  $(mbps "$bytes" "$secs") MB/s"
