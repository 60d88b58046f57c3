#!/usr/bin/env bash
# The bridge against its peers: wrk through four fronts to the same two
# Tomcat instances running the probe application, and nshost's own speed
# against nginx, all on 127.0.0.1, all in one run.
#
#   fronts:  nshost + plug-in + AJP bridge   (tomcat_cluster)
#            httpd + mod_jk                  (lb worker, sticky sessions)
#            httpd + mod_proxy_ajp           (mod_proxy_balancer)
#            httpd + mod_proxy_http          (mod_proxy_balancer)
#            Tomcat's own HTTP connector, one instance (for reference)
#   pages:   the probe's 400-byte and 64 KiB bodies (/probe/bench?size=N)
#   nshost:  the sample engine's hello page against nginx returning the same
#            text from its configuration
#
# Usage: tools/bench-bridge.sh BUILD_DIR
# Environment: BENCH_SECONDS (8) per run, BENCH_ROUNDS (3) rounds, each
# measuring every front and page once in turn; BENCH_CONNECTIONS (16),
# BENCH_THREADS (2) for wrk. The table shows the median of the rounds.
# Configurations and logs go to BUILD_DIR/bench-bridge. Every process the
# script starts is stopped by its PID when it ends, however it ends.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${BENCH_SECONDS:-8}
rounds=${BENCH_ROUNDS:-3}
connections=${BENCH_CONNECTIONS:-16}
threads=${BENCH_THREADS:-2}
small=400
large=65536

cluster=$build/tools/cluster/tomcat_cluster
nshost=$build/tools/nshost/nshost
report=$src/tests/hardening/wrk_report.lua
modules=/usr/lib/apache2/modules
for file in "$cluster" "$nshost" /usr/sbin/apache2 "$modules/mod_jk.so" /usr/sbin/nginx \
  /usr/bin/wrk; do
  [[ -x $file || -f $file ]] || { echo "$0: missing $file" >&2; exit 1; }
done

out=$build/bench-bridge
rm -rf "$out"
mkdir -p "$out"
chmod 755 "$out"
results=$out/results.txt
: >"$results"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A loopback port that nothing answers on now and that this run did not
# hand out before.
taken=" "
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    [[ $taken == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      taken+="$port "
      echo "$port"
      return
    fi
  done
}

# Waits (bounded) until url answers 200.
wait_ok() {
  local url=$1 i
  for ((i = 0; i < 300; ++i)); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url" || true) == 200 ]] && return 0
    sleep 0.2
  done
  echo "$0: $url does not answer" >&2
  return 1
}

# ---- the Tomcats and the bridge
echo "starting two Tomcat instances and the bridge (tomcat_cluster)"
"$cluster" -p 0 -i "$out/cluster.info" >"$out/cluster.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 600; ++i)); do
  [[ -f $out/cluster.info ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$out/cluster.log" >&2; exit 1; }
  sleep 0.5
done
[[ -f $out/cluster.info ]] || { echo "$0: the cluster did not start" >&2; exit 1; }
info() { sed -n "s/^$1=//p" "$out/cluster.info"; }
bridge_port=$(info bridge.port)
secret=$(info secret)
cookie=$(info cookie)
route1=$(info tomcat1.route) ajp1=$(info tomcat1.ajp) http1=$(info tomcat1.http)
route2=$(info tomcat2.route) ajp2=$(info tomcat2.ajp)

# ---- httpd: one server, a listener per front
jk_port=$(free_port) pajp_port=$(free_port) phttp_port=$(free_port)
http2=$(info tomcat2.http)
cat >"$out/workers.properties" <<TEXT
worker.list=lb
worker.t1.type=ajp13
worker.t1.host=127.0.0.1
worker.t1.port=$ajp1
worker.t1.route=$route1
worker.t1.secret=$secret
worker.t2.type=ajp13
worker.t2.host=127.0.0.1
worker.t2.port=$ajp2
worker.t2.route=$route2
worker.t2.secret=$secret
worker.lb.type=lb
worker.lb.balance_workers=t1,t2
worker.lb.sticky_session=true
worker.lb.session_cookie=$cookie
worker.lb.session_path=;$cookie
TEXT
user_lines=""
if [[ $(id -u) -eq 0 ]]; then
  user_lines=$'User nobody\nGroup nogroup'
fi
cat >"$out/httpd.conf" <<TEXT
ServerRoot /usr/lib/apache2
ServerName 127.0.0.1
PidFile $out/httpd.pid
DefaultRuntimeDir $out
Mutex file:$out default
ErrorLog $out/httpd-error.log
LogLevel warn
$user_lines
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule slotmem_shm_module $modules/mod_slotmem_shm.so
LoadModule proxy_module $modules/mod_proxy.so
LoadModule proxy_ajp_module $modules/mod_proxy_ajp.so
LoadModule proxy_http_module $modules/mod_proxy_http.so
LoadModule proxy_balancer_module $modules/mod_proxy_balancer.so
LoadModule lbmethod_byrequests_module $modules/mod_lbmethod_byrequests.so
LoadModule jk_module $modules/mod_jk.so
# Two processes of 25 threads; connections kept open as long as wrk wants.
StartServers 2
ServerLimit 2
ThreadsPerChild 25
MaxRequestWorkers 50
KeepAlive On
MaxKeepAliveRequests 0
Listen 127.0.0.1:$jk_port
Listen 127.0.0.1:$pajp_port
Listen 127.0.0.1:$phttp_port
JkWorkersFile $out/workers.properties
JkShmFile $out/jk.shm
JkLogFile $out/mod_jk.log
JkLogLevel error
<VirtualHost 127.0.0.1:$jk_port>
  JkMount /probe lb
  JkMount /probe/* lb
</VirtualHost>
<VirtualHost 127.0.0.1:$pajp_port>
  <Proxy balancer://ajp>
    BalancerMember ajp://127.0.0.1:$ajp1 route=$route1 secret=$secret
    BalancerMember ajp://127.0.0.1:$ajp2 route=$route2 secret=$secret
    ProxySet stickysession=$cookie|$cookie
  </Proxy>
  ProxyPass /probe balancer://ajp/probe
</VirtualHost>
<VirtualHost 127.0.0.1:$phttp_port>
  <Proxy balancer://http>
    BalancerMember http://127.0.0.1:$http1 route=$route1
    BalancerMember http://127.0.0.1:$http2 route=$route2
    ProxySet stickysession=$cookie|$cookie
  </Proxy>
  ProxyPass /probe balancer://http/probe
</VirtualHost>
TEXT
echo "starting httpd (mod_jk $jk_port, mod_proxy_ajp $pajp_port, mod_proxy_http $phttp_port)"
/usr/sbin/apache2 -f "$out/httpd.conf" -DFOREGROUND >>"$out/httpd-error.log" 2>&1 &
pids+=($!)

# ---- the sample engine's hello page, and nginx with the same text
echo "starting nshost with the sample engine"
"$src/tools/layout-demo.sh" "$build" "$out/hello-demo" >/dev/null
"$nshost" -d "$out/hello-demo/conf" -p 0 >"$out/hello-nshost.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 300; ++i)); do
  grep -q '^listening on' "$out/hello-nshost.out" && break
  sleep 0.2
done
hello_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/hello-nshost.out")
[[ -n $hello_port ]] || { cat "$out/hello-nshost.out" >&2; exit 1; }
wait_ok "http://127.0.0.1:$hello_port/servlet/hello"
curl -s "http://127.0.0.1:$hello_port/servlet/hello" >"$out/hello.html"
nginx_port=$(free_port)
mkdir -p "$out/nginx"
nginx_user=""
[[ $(id -u) -eq 0 ]] && nginx_user="user nobody nogroup;"
# The page goes into the configuration as it is (it holds no single quote);
# \n gives back the final newline that the command substitution takes.
cat >"$out/nginx/nginx.conf" <<TEXT
$nginx_user
worker_processes auto;
daemon off;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $out/nginx/body;
  proxy_temp_path $out/nginx/proxy;
  fastcgi_temp_path $out/nginx/fastcgi;
  uwsgi_temp_path $out/nginx/uwsgi;
  scgi_temp_path $out/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /hello {
      default_type text/html;
      return 200 '$(cat "$out/hello.html")\n';
    }
  }
}
TEXT
echo "starting nginx on $nginx_port"
/usr/sbin/nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -e "$out/nginx/error.log" &
pids+=($!)

# ---- every front answers, and from both routes
declare -A url label
fronts=(bridge jk proxy_ajp proxy_http direct)
url[bridge]="http://127.0.0.1:$bridge_port/probe/bench"
url[jk]="http://127.0.0.1:$jk_port/probe/bench"
url[proxy_ajp]="http://127.0.0.1:$pajp_port/probe/bench"
url[proxy_http]="http://127.0.0.1:$phttp_port/probe/bench"
url[direct]="http://127.0.0.1:$http1/probe/bench"
label[bridge]="nshost + plug-in + AJP bridge"
label[jk]="httpd + mod_jk"
label[proxy_ajp]="httpd + mod_proxy_ajp"
label[proxy_http]="httpd + mod_proxy_http"
label[direct]="Tomcat HTTP, one instance"
label[hello]="nshost + sample engine, hello page"
label[nginx]="nginx, the same text"
for front in "${fronts[@]}"; do
  wait_ok "${url[$front]}?size=$small"
  routes=$(for i in 1 2 3 4; do
    curl -s -o /dev/null -w '%header{x-probe-route}\n' "${url[$front]}?size=$small"
  done | sort -u | tr '\n' ' ')
  printf '%-32s %s  routes: %s\n' "${label[$front]}" "${url[$front]}" "$routes"
done
wait_ok "http://127.0.0.1:$nginx_port/hello"
if ! cmp -s "$out/hello.html" <(curl -s "http://127.0.0.1:$nginx_port/hello"); then
  echo "$0: nginx does not answer the hello page's text" >&2
  exit 1
fi

# One wrk run: appends "name page rps p50_us p99_us non2xx errors" to the
# results.
measure() {
  local name=$1 page=$2 target=$3 duration=$4 line
  line=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 10s -s "$report" "$target" |
    grep '^load-figures ' || true)
  [[ -n $line ]] || { echo "$0: wrk gave no figures for $target" >&2; return 1; }
  awk -v name="$name" -v page="$page" '{
      for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
      errors = f["connect"] + f["read"] + f["write"] + f["timeout"]
      printf "%s %s %.0f %d %d %d %d\n", name, page, f["requests"] * 1e6 / f["duration_us"],
             f["p50_us"], f["p99_us"], f["non2xx"], errors
    }' <<<"$line" >>"$results"
}

echo "warming up (2 s per front and page)"
for front in "${fronts[@]}"; do
  for size in $small $large; do
    wrk -t"$threads" -c"$connections" -d2s "${url[$front]}?size=$size" >/dev/null
  done
done
for target in "http://127.0.0.1:$hello_port/servlet/hello" "http://127.0.0.1:$nginx_port/hello"; do
  wrk -t"$threads" -c"$connections" -d2s "$target" >/dev/null
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds ($seconds s per run)"
  for size in $small $large; do
    for front in "${fronts[@]}"; do
      measure "$front" "$size" "${url[$front]}?size=$size" "$seconds"
    done
  done
  measure hello hello "http://127.0.0.1:$hello_port/servlet/hello" "$seconds"
  measure nginx hello "http://127.0.0.1:$nginx_port/hello" "$seconds"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the table: medians over the rounds, ratios against each peer
awk -v rounds="$rounds" -v small="$small" -v large="$large" \
  -v names="bridge jk proxy_ajp proxy_http direct hello nginx" \
  -v labels="${label[bridge]}|${label[jk]}|${label[proxy_ajp]}|${label[proxy_http]}|${label[direct]}|${label[hello]}|${label[nginx]}" '
  function median(key, field,   n, i, j, t, v) {
    n = count[key]
    for (i = 1; i <= n; ++i) v[i] = value[key, i, field]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) {
      t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
    }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  {
    key = $1 SUBSEP $2
    n = ++count[key]
    value[key, n, "rps"] = $3; value[key, n, "p50"] = $4; value[key, n, "p99"] = $5
    bad[key] += $6 + $7
  }
  END {
    split(names, name, " "); split(labels, label, "|")
    for (i in name) title[name[i]] = label[i]
    npage = split(small " " large " hello", page, " ")
    printf "\n%-36s %-8s %10s %9s %9s %8s\n", "front", "page", "req/s", "p50 ms", "p99 ms", "failed"
    for (p = 1; p <= npage; ++p) {
      for (i = 1; i <= 7; ++i) {
        key = name[i] SUBSEP page[p]
        if (!(key in count)) continue
        rps[key] = median(key, "rps"); p99[key] = median(key, "p99")
        printf "%-36s %-8s %10.0f %9.2f %9.2f %8d\n", title[name[i]],
               page[p] == small ? "400 B" : page[p] == large ? "64 KiB" : "hello",
               rps[key], median(key, "p50") / 1000, p99[key] / 1000, bad[key]
      }
    }
    printf "\nnshost + plug-in + AJP bridge against each peer (median of %d rounds):\n", rounds
    printf "%-36s %-8s %22s %22s\n", "peer", "page", "req/s ours/peer (>1)", "p99 ours/peer (<1)"
    for (p = 1; p <= 2; ++p) {
      ours = "bridge" SUBSEP page[p]
      for (i = 2; i <= 4; ++i) {
        key = name[i] SUBSEP page[p]
        if (!(key in rps) || !(ours in rps)) continue
        printf "%-36s %-8s %22.2f %22.2f\n", title[name[i]], page[p] == small ? "400 B" : "64 KiB",
               rps[ours] / rps[key], p99[ours] / p99[key]
      }
    }
    h = "hello" SUBSEP "hello"; x = "nginx" SUBSEP "hello"
    if ((h in rps) && (x in rps))
      printf "\nnshost hello page / nginx: %.2f of its requests per second (goal: at least 0.5)\n",
             rps[h] / rps[x]
  }' "$results" | tee "$out/table.txt"

printf '\nload average before the measured runs: %s, after: %s (%s cores)\n' \
  "$load_before" "$load_after" "$(nproc)" | tee -a "$out/table.txt"
printf 'wrk -t%s -c%s, %s s per run, %s rounds; raw figures in %s\n' \
  "$threads" "$connections" "$seconds" "$rounds" "$results" | tee -a "$out/table.txt"
