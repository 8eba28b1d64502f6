# Shared by the run scripts that time the API beside command-line baselines (sourced).

cmd_time() { # command...: its wall time in seconds, output dropped
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
cmd_cpu() { # command...: its CPU time (user + system) in seconds, output dropped
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % (r.ru_utime + r.ru_stime))' "$@"
}
median() { sort -g | awk '{v[NR]=$1} END {printf "%.4f", v[int((NR+1)/2)]}'; }
measure() { # command... printing its own time: the median of `runs` runs after a warm-up
    "$@" > /dev/null
    for _ in $(seq "$runs"); do "$@"; done | median
}

failures=0
check() { # what expected got: one line on stderr; a mismatch counts in `failures`
    if [[ "$2" == "$3" ]]; then
        echo "ok    $1: $3" >&2
    else
        echo "FAIL  $1: expected $2, got $3" >&2
        failures=$((failures + 1))
    fi
}
