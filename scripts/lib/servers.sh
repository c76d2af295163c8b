# Throwaway PostgreSQL and MariaDB servers on 127.0.0.1 for the tests.
# Sourced by scripts/test and scripts/with-servers. start_servers exports the
# coordinates below and registers stop_servers on exit; it fails when a
# server cannot start.
#
#   DBC_PG_HOST DBC_PG_PORT DBC_PG_USER DBC_PG_PASSWORD DBC_PG_DATABASE
#   DBC_MY_HOST DBC_MY_PORT DBC_MY_USER DBC_MY_PASSWORD DBC_MY_DATABASE
#   DBC_PG_DATADIR DBC_MY_PID (for tests that stop a server mid-query)
#   DBC_TLS_CA: both servers speak TLS with a certificate for the name
#   "localhost" only (not 127.0.0.1), signed by this throwaway CA.

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

random_secret() {
  head -c 18 /dev/urandom | base64 | tr -d '/+='
}

SERVERS_DIR=""
PG_PID=""
MY_PID=""

stop_servers() {
  if [ -n "$PG_PID" ] && kill -0 "$PG_PID" 2>/dev/null; then
    kill -INT "$PG_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$PG_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PG_PID" 2>/dev/null || true
  fi
  if [ -n "$MY_PID" ] && kill -0 "$MY_PID" 2>/dev/null; then
    kill -TERM "$MY_PID" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$MY_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$MY_PID" 2>/dev/null || true
  fi
  [ -n "$SERVERS_DIR" ] && rm -rf "$SERVERS_DIR"
  PG_PID=""; MY_PID=""; SERVERS_DIR=""
}

# A throwaway CA and a server certificate for DNS:localhost, made with
# openssl into $SERVERS_DIR/tls; each server gets a copy of the key it owns.
make_certificates() {
  local dir="$SERVERS_DIR/tls"
  mkdir -p "$dir"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 2 \
    -subj "/CN=Database Client test CA" >/dev/null 2>&1 || return 1
  openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=localhost" >/dev/null 2>&1 || return 1
  printf '%s\n' 'subjectAltName=DNS:localhost' 'basicConstraints=CA:FALSE' \
    'extendedKeyUsage=serverAuth' > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -out "$dir/server.crt" -days 2 -extfile "$dir/server.ext" >/dev/null 2>&1 \
    || return 1
  chmod 644 "$dir/ca.crt" "$dir/server.crt"
  export DBC_TLS_CA="$dir/ca.crt"
}

# Copies the server key for `user` (mode 0600, owned by it) and prints its path.
server_key_for() {
  local user=$1 key="$SERVERS_DIR/tls/server-$1.key"
  cp "$SERVERS_DIR/tls/server.key" "$key"
  chown "$user:$user" "$key"
  chmod 600 "$key"
  echo "$key"
}

start_postgres() {
  local bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -x "$bindir/initdb" ] || { echo "servers: PostgreSQL is not installed" >&2; return 1; }
  local dir="$SERVERS_DIR/pg"
  mkdir -p "$dir/data" "$dir/socket"
  local password; password=$(random_secret)
  echo "$password" > "$dir/pwfile"
  chown -R postgres:postgres "$dir"
  chmod 700 "$dir"
  runuser -u postgres -- "$bindir/initdb" -D "$dir/data" -U dbc_test --pwfile="$dir/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; return 1; }
  local port; port=$(free_port)
  local key; key=$(server_key_for postgres)
  runuser -u postgres -- "$bindir/postgres" -D "$dir/data" -p "$port" -k "$dir/socket" \
    -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=60 \
    -c ssl=on -c ssl_cert_file="$SERVERS_DIR/tls/server.crt" -c ssl_key_file="$key" \
    >"$dir/server.log" 2>&1 &
  PG_PID=$!
  for _ in $(seq 100); do
    if PGPASSWORD="$password" psql -h 127.0.0.1 -p "$port" -U dbc_test -d postgres -qAtc 'select 1' >/dev/null 2>&1; then
      PGPASSWORD="$password" psql -h 127.0.0.1 -p "$port" -U dbc_test -d postgres -qc 'CREATE DATABASE dbc_test' >/dev/null
      # runuser stays as the parent; stop the postmaster itself by its PID.
      PG_PID=$(head -n 1 "$dir/data/postmaster.pid")
      export DBC_PG_HOST=127.0.0.1 DBC_PG_PORT=$port DBC_PG_USER=dbc_test \
        DBC_PG_PASSWORD=$password DBC_PG_DATABASE=dbc_test DBC_PG_DATADIR="$dir/data"
      return 0
    fi
    kill -0 "$PG_PID" 2>/dev/null || break
    sleep 0.2
  done
  echo "servers: PostgreSQL did not start" >&2
  cat "$dir/server.log" >&2
  return 1
}

start_mariadb() {
  command -v mariadbd >/dev/null || { echo "servers: MariaDB is not installed" >&2; return 1; }
  local dir="$SERVERS_DIR/my"
  mkdir -p "$dir/data"
  local password; password=$(random_secret)
  local port; port=$(free_port)
  cat > "$dir/init.sql" <<SQL
CREATE DATABASE IF NOT EXISTS dbc_test;
CREATE USER 'dbc_test'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'dbc_test'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'dbc_test'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'dbc_test'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  chown -R mysql:mysql "$dir"
  chmod 700 "$dir"
  mariadb-install-db --user=mysql --datadir="$dir/data" --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }
  chown -R mysql:mysql "$dir"
  local key; key=$(server_key_for mysql)
  mariadbd --no-defaults --ssl-cert="$SERVERS_DIR/tls/server.crt" --ssl-key="$key" \
    --ssl-ca="$SERVERS_DIR/tls/ca.crt" --user=mysql --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --init-file="$dir/init.sql" \
    --skip-log-bin --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 \
    --max-connections=100 >"$dir/server.log" 2>&1 &
  MY_PID=$!
  for _ in $(seq 150); do
    if mariadb --no-defaults -h 127.0.0.1 -P "$port" -u dbc_test -p"$password" -e 'select 1' dbc_test >/dev/null 2>&1; then
      export DBC_MY_HOST=127.0.0.1 DBC_MY_PORT=$port DBC_MY_USER=dbc_test \
        DBC_MY_PASSWORD=$password DBC_MY_DATABASE=dbc_test DBC_MY_PID=$MY_PID
      return 0
    fi
    kill -0 "$MY_PID" 2>/dev/null || break
    sleep 0.2
  done
  echo "servers: MariaDB did not start" >&2
  cat "$dir/server.log" >&2
  return 1
}

start_servers() {
  SERVERS_DIR=$(mktemp -d /tmp/dbc-servers.XXXXXX)
  chmod 755 "$SERVERS_DIR"
  trap stop_servers EXIT
  trap 'exit 130' INT TERM
  make_certificates || { echo "servers: openssl could not make the test certificates" >&2; return 1; }
  start_postgres || return 1
  start_mariadb || return 1
  export DBC_PG_PID=$PG_PID
}
