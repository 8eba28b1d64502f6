#!/usr/bin/env bash
# Faces and people next to their baselines, each pair on the same data.db in one run:
#   best_person_match, one query against 10,000 labelled faces of 10,000 people
#       vs numpy: the same SQL through Python's sqlite3, the best in one vectorised call
#   GET /api/ai/people (1,000 people over 10,000 faces)
#       vs sqlite3 -json running the same SQL
#   GET /api/ai/faces/unlabeled?limit=-1 (10,000 faces)
#       vs sqlite3 -json running the same SQL
# Matching: the median of RUNS calls in one process each (after a warm-up call). HTTP:
# curl's time for the request (connection to last byte) against the whole sqlite3
# process, the median of RUNS after a warm-up. The answers are checked against the
# baselines' own.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
runs=${RUNS:-21}
python=/usr/bin/python3 # Debian's, which has python3-numpy
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

port=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_server() { # data dir: a back end over it, in the background, once it listens
    mkdir -p "$1/static"
    "$build/bench/http/bench_http_server" "$1" "$1/static" "$port" > "$1/server.log" 2>&1 &
    server=$!
    for _ in $(seq 200); do grep -q listening "$1/server.log" && return; sleep 0.05; done
    echo "the back end did not start" >&2
    exit 1
}

# Two migrated databases: the back end creates the schema, then stops.
echo "building the databases in $work ..." >&2
start_server "$work/lists"
kill "$server" && wait "$server" 2>/dev/null || true
sqlite3 "$work/lists/data.db" "PRAGMA wal_checkpoint(TRUNCATE)" > /dev/null # the schema into the file itself
mkdir -p "$work/match"
cp "$work/lists/data.db" "$work/match/data.db"
$python "$here/make_db.py" match "$work/match/data.db" "$work/query.bin"
$python "$here/make_db.py" lists "$work/lists/data.db"
start_server "$work/lists"
base="http://127.0.0.1:$port"
token=$(curl -sf -X POST "$base/api/auth/guest" | jq -r .token)
auth="authorization: Bearer $token"

source "$here/../timing.sh"

people_sql="SELECT p.id, p.name, p.cover_face_id, cf.crop_path AS cover_crop_path,
           (SELECT COUNT(*) FROM faces WHERE person_id = p.id) AS face_count, p.created_at
     FROM people p LEFT JOIN faces cf ON cf.id = p.cover_face_id ORDER BY p.name"
unlabeled_sql="SELECT f.id, f.path, f.bbox_x, f.bbox_y, f.bbox_w, f.bbox_h, f.person_id,
           p.name AS person_name, f.confidence, f.crop_path, f.source, f.detected_at
     FROM faces f LEFT JOIN people p ON p.id = f.person_id WHERE f.person_id IS NULL ORDER BY f.detected_at DESC LIMIT -1"
db="$work/lists/data.db"
api() { curl -sf -H "$auth" "$base$1"; }
api_time() { curl -sf -H "$auth" -o /dev/null -w '%{time_total}\n' "$base$1"; }

# Answers first.
read -r ours_s ours < <("$build/bench/faces/bench_faces_match" "$work/match/data.db" "$work/query.bin" "$runs")
read -r numpy_s numpy < <($python "$here/numpy_match.py" "$work/match/data.db" "$work/query.bin" "$runs")
check "best match" "$numpy" "$ours"
check "people" "$(sqlite3 -json "$db" "$people_sql" | jq -c '[.[] | [.id, .name, .cover_crop_path, .face_count]]' | md5sum)" \
    "$(api /api/ai/people | jq -c '[.[] | [.id, .name, .cover_crop_path, .face_count]]' | md5sum)"
check "unlabeled" "$(sqlite3 -json "$db" "$unlabeled_sql" | jq -c '[.[] | .id]' | md5sum)" \
    "$(api '/api/ai/faces/unlabeled?limit=-1' | jq -c '[.[] | .id]' | md5sum)"

row() { # name ours baseline target
    printf '%-44s %9s s %9s s %7s   (target <= %s)\n' "$1" "$2" "$3" "$(echo "scale=3; $2 / $3" | bc -l)" "$4"
}
printf '%-44s %11s %11s %7s\n' "benchmark (median of $runs)" "corvila" "baseline" "ratio"
row "best_person_match, 10,000 faces / numpy" "$ours_s" "$numpy_s" 1.0
row "GET people, 1,000 / sqlite3 -json" \
    "$(measure api_time /api/ai/people)" \
    "$(measure cmd_time sqlite3 -json "$db" "$people_sql")" 1.2
row "GET unlabeled, 10,000 / sqlite3 -json" \
    "$(measure api_time '/api/ai/faces/unlabeled?limit=-1')" \
    "$(measure cmd_time sqlite3 -json "$db" "$unlabeled_sql")" 1.2
exit $((failures > 0))
