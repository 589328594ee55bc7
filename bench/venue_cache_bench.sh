#!/usr/bin/env bash
# Requests a minute that reach the tournament service from N boards, asking
# it directly and through the venue cache (examples/venue-cache), against
# the local fake-service.
#
#   bench/venue_cache_bench.sh [BUILD_DIR] [SECONDS] [UPDATE]
#
# BUILD_DIR holds departure-board and fake-service (default: build). Each run
# lasts SECONDS (default 60) with boards at update = UPDATE (default 5),
# for N = 1, 8 and 32. The figure counts every request of the run, the two
# that each board makes at its start included. Needs nginx and envsubst.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
update=${3:-5}
fresh=$((update > 1 ? update - 1 : 1))
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx" ]] || { echo "venue_cache_bench: needs nginx (nginx-light)" >&2; exit 2; }
command -v envsubst >/dev/null || { echo "venue_cache_bench: needs envsubst (gettext-base)" >&2; exit 2; }

work=$(mktemp -d)
# Started as root, nginx runs its workers as nobody, who must reach the prefix.
chmod 711 "$work"
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

key="Bearer BENCH-KEY-0d41"
sh "$root/tools/fake-service/make-certs.sh" "$work/service" >/dev/null
cat >"$work/answer.json" <<'END'
{"data":{"tournament":{"id":7,"name":"Bench Open","streamQueue":[{"id":"s1","stream":{"streamName":"Main Stage"},"sets":[{"id":1,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":"Ada"}},{"entrant":{"id":2,"name":"Bo"}}]}]}]}}}
END

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "venue_cache_bench: nothing listens on port $1" >&2
    return 1
}

# One run of N boards, directly or through the cache, for SECONDS; sets
# `result` to the requests a minute that the service logged.
run() {
    local boards=$1 mode=$2 run_dir="$work/run-$1-$2"
    mkdir -p "$run_dir"
    "$build/fake-service" --cert "$work/service/server.pem" --key "$work/service/server.key" \
        --body "$work/answer.json" --log "$run_dir/service.log" --authorization "$key" \
        >"$run_dir/service.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q listening "$run_dir/service.out" && break; sleep 0.05; done
    local service_port
    service_port=$(sed -n 's/.*:\([0-9]*\)\/gql\/alpha$/\1/p' "$run_dir/service.out")

    local api_host="127.0.0.1:$service_port" ca="$work/service/ca.pem"
    if [[ $mode == cache ]]; then
        local prefix="$run_dir/cache" port
        port=$(free_port)
        mkdir -p "$prefix/logs" "$prefix/cache"
        sh "$root/examples/venue-cache/make-cert.sh" "$prefix" 127.0.0.1 >/dev/null
        PREFIX=$prefix LISTEN=127.0.0.1:$port UPSTREAM=localhost:$service_port CERT=$prefix/cert.pem \
            CERT_KEY=$prefix/cert.key UPSTREAM_CA=$work/service/ca.pem KEY=$key FRESH=$fresh STALE=60 \
            envsubst '${PREFIX} ${LISTEN} ${UPSTREAM} ${CERT} ${CERT_KEY} ${UPSTREAM_CA} ${KEY} ${FRESH} ${STALE}' \
            <"$root/examples/venue-cache/nginx.conf" >"$prefix/nginx.conf"
        "$nginx" -p "$prefix/" -c "$prefix/nginx.conf" 2>"$run_dir/nginx.err" &
        pids+=($!)
        wait_for_port "$port"
        api_host="127.0.0.1:$port" ca="$prefix/cert.pem"
    fi

    local i
    for i in $(seq "$boards"); do
        mkdir -p "$run_dir/board-$i"
        cat >"$run_dir/board-$i/config.toml" <<END
tournament = "bench-open"
w = 320
h = 180
vuvad_key = "$key"
font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
font_departure = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
font_size = 16
font_size_departure = 18
margin = 6
update = $update
on_refresh_failure = "keep"
api_host = "$api_host"
ca_file = "$ca"
END
        (cd "$run_dir/board-$i" && SDL_VIDEODRIVER=dummy exec "$build/departure-board" >/dev/null 2>board.err) &
        pids+=($!)
    done
    sleep "$seconds"
    stop_all
    local count
    count=$(grep -c '^request ' "$run_dir/service.log" || true)
    result=$(awk -v c="$count" -v s="$seconds" 'BEGIN { printf "%.1f", c * 60 / s }')
    rm -rf "$run_dir"
}

echo "Requests a minute reaching the service, boards at update = $update, runs of $seconds s"
echo "(cache: FRESH = $fresh)"
echo
printf '| boards | without the cache | with the cache | boards alone, N x 60 / U |\n'
printf '|---:|---:|---:|---:|\n'
for n in 1 8 32; do
    run "$n" direct
    direct=$result
    run "$n" cache
    printf '| %d | %s | %s | %d |\n' "$n" "$direct" "$result" $((n * 60 / update))
done
