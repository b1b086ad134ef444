#!/usr/bin/env bash
# Time and peak memory of the installer plug-in's failed-installation upload
# for sparse reports of the given sizes (MiB), against a loopback server that
# reads and drops the body. Prints one line per size and run:
#   size_mib run answer seconds max_rss_kib bytes_received
#
#   bash bench/failed_install_report.sh BUILD_DIR [RUNS] [SIZE_MIB ...]
# e.g. bash bench/failed_install_report.sh build/release 5 1 64 1024
set -euo pipefail

build=${1:?build directory}
runs=${2:-3}
shift $(( $# >= 2 ? 2 : $# ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 64 1024)

host="$build/src/install_helper/host/install_helper_host"
library="$build/src/install_helper/libinstall_helper.so"
work=$(mktemp -d)
trap 'kill "$sink" 2>/dev/null || true; rm -rf "$work"' EXIT

# The sink: answers 200 after reading the whole body (Content-Length), and
# records how many body bytes it read.
cat >"$work/sink.py" <<'EOF'
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(sys.argv[1], "w") as f:
    f.write(str(listener.getsockname()[1]))
while True:
    conn, _ = listener.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
        if line.lower().startswith(b"expect: 100-continue"):
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    received = len(body)
    while received < length:
        chunk = conn.recv(1 << 20)
        if not chunk:
            break
        received += len(chunk)
    with open(sys.argv[2], "a") as f:
        f.write(f"{received}\n")
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    conn.close()
EOF
python3 "$work/sink.py" "$work/port" "$work/received" &
sink=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

export QV_REGISTRY_DIR="$work/registry"
key="$QV_REGISTRY_DIR/HKEY_CURRENT_USER/Software/AppDataLow/qv_plugin"
mkdir -p "$key"
printf 'http://127.0.0.1:%s/failed/\0' "$port" >"$key/QV_INSTALL_FAILED_URL.sz"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

for size in "${sizes[@]}"; do
    report="$work/report-$size.zip"
    truncate -s "${size}M" "$report"
    for run in $(seq "$runs"); do
        : >"$work/received"
        answer=$(/usr/bin/time -f "%e %M" -o "$work/time" "$host" "$library" FailedInstall "s" "$report")
        read -r seconds rss <"$work/time"
        received=$(tail -n1 "$work/received")
        echo "$size $run ${answer// /_} $seconds $rss ${received:-0}"
    done
    rm -f "$report"
done
