# Shared by the run scripts that drive the local API (sourced): starts the server a
# benchmark runs against and signs in as the guest.
#   start_server headless|app <work dir> <build dir>
# headless: bench_http_server on a free port, over folders below <work dir>.
# app: the real executable, build/corvila, under a virtual display, with a HOME of its
# own holding the folders a user's HOME has; it listens on its fixed port, which must
# be free. Sets base (the API's URL), token, auth (curl's header) and server_pid (the
# process that answers, for its CPU time and memory). stop_server ends it.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_server() {
    local kind=$1 dir=$2 build=$3 port
    mkdir -p "$dir"
    case $kind in
    headless)
        port=$(free_port)
        mkdir -p "$dir/data" "$dir/static"
        "$build/bench/http/bench_http_server" "$dir/data" "$dir/static" "$port" > "$dir/server.log" 2>&1 &
        server_pid=$!
        for _ in $(seq 200); do grep -q listening "$dir/server.log" && break; sleep 0.05; done
        ;;
    app)
        port=4001
        if ss -ltnH "sport = :$port" | grep -q .; then
            echo "port $port is in use: the app cannot be benchmarked now" >&2
            return 1
        fi
        mkdir -p "$dir/home"/{Desktop,Documents,Downloads,Music,Pictures,Videos,.config,.cache,.local/share}
        # A session of its own, so that stop_server ends the display and the bus with the
        # app: a display left behind would keep the benchmark lock that it inherited.
        setsid env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u CORVILA_LOG HOME="$dir/home" \
            NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$build/corvila" \
            > "$dir/server.log" 2>&1 &
        server_group=$!
        server_pid=
        for _ in $(seq 600); do
            server_pid=$(ss -ltnpH "sport = :$port" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2 || true)
            [[ -n $server_pid ]] && break
            sleep 0.05
        done
        [[ -n $server_pid ]] || { echo "the app did not listen: $(tail -5 "$dir/server.log")" >&2; return 1; }
        ;;
    esac
    base="http://127.0.0.1:$port"
    token=$(curl -sf -X POST "$base/api/auth/guest" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
    auth="authorization: Bearer $token"
}

# Ends what start_server started (the app with its display and bus) and waits until the
# server is gone; nothing when none runs.
stop_server() {
    [[ -n ${server_group:-} ]] && kill -- "-$server_group" 2>/dev/null
    [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null
    while [[ -n ${server_pid:-} ]] && kill -0 "$server_pid" 2>/dev/null; do sleep 0.1; done
    server_pid=
    server_group=
    return 0
}

# The server's CPU time so far (user + system, all its threads), in milliseconds.
server_cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{printf "%d", ($14 + $15) * 1000 / hz}' "/proc/$server_pid/stat"; }
# Its peak resident memory so far, in kB.
server_hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status"; }
