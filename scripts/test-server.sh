#!/usr/bin/env bash
# A private MariaDB server for the tests, from Debian's mariadb-server package.
#
#   scripts/test-server.sh start          start it (does nothing if it already runs)
#   scripts/test-server.sh stop           stop the server this script started, by its pid
#   scripts/test-server.sh env            print the shell `export` lines the tests read
#   scripts/test-server.sh schema create NAME | schema drop NAME
#   scripts/test-server.sh check          prove that each account logs in exactly as designed
#
# Everything lives in one directory: ${TARN_SERVER_DIR}, or by default
# /tmp/tarn-srv-<hash of this checkout and user>, so that two checkouts on one
# machine get two servers. The server listens on 127.0.0.1 on a free port and on
# a Unix socket in that directory; it reads no option file (--no-defaults).
# Passwords are made anew at every start and are printed only by `env`.
# TARN_SERVER_OPTS adds options to the server's command line (split at spaces).
set -euo pipefail

SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")
ROOT=$(dirname "$(dirname "$SCRIPT")")
DIR=${TARN_SERVER_DIR:-/tmp/tarn-srv-$(printf '%s:%s' "$ROOT" "$(id -u)" | sha1sum | cut -c1-8)}
STATE=$DIR/state
MARKER=$DIR/.tarn-test-server
PATH=$PATH:/usr/sbin:/sbin

# Account names (the passwords are generated at start).
U_MAIN=tarn
U_SSL=tarn_ssl
U_X509=tarn_x509
U_OLD=tarn_old
U_EMPTY=tarn_empty
U_USERS=tarn_users  # a throwaway account that creates accounts and sets passwords

say() { echo "test-server: $*" >&2; }
die() { say "$*"; exit 1; }

find_tool() {  # first of the names that exists
  local n
  for n in "$@"; do
    if command -v "$n" >/dev/null 2>&1; then command -v "$n"; return 0; fi
  done
  return 1
}
need_tools() {
  MARIADBD=$(find_tool mariadbd mysqld) ||
    die "no mariadbd: install Debian's mariadb-server package (bash scripts/setup.sh does)"
  CLIENT=$(find_tool mariadb mysql) ||
    die "no mariadb client: install Debian's mariadb-client package (bash scripts/setup.sh does)"
  INSTALL_DB=$(find_tool mariadb-install-db mysql_install_db) ||
    die "no mariadb-install-db: install Debian's mariadb-server package"
  command -v openssl >/dev/null 2>&1 || die "no openssl command: install Debian's openssl package"
}

load_state() { [[ -f $STATE ]] && source "$STATE"; }

running() {  # the process exists and is not a zombie
  [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

server_alive() {  # the server recorded in the state file still runs
  [[ -f $STATE ]] || return 1
  local pid
  pid=$(sed -n 's/^PID=//p' "$STATE")
  [[ -n $pid ]] && running "$pid" || return 1
  # It is our server only when its command line names our data directory.
  tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$DIR/data"
}

admin() {  # the server's own client as the administrator, over the socket
  "$CLIENT" --no-defaults --protocol=SOCKET --socket="$SOCKET" -u "$ADMIN" \
    --batch --skip-column-names "$@"
}

free_port() {
  if [[ -x /usr/bin/python3 ]]; then
    /usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
    return
  fi
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  die "found no free port on 127.0.0.1"
}

make_certs() {  # a CA, a server and a client certificate from it, and an unrelated CA
  local d=$DIR/ssl
  mkdir -p "$d"
  (
    cd "$d"
    umask 077
    local days=3650
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days $days \
      -keyout ca-key.pem -out ca.pem -subj "/CN=Tarnwell Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days $days \
      -keyout ca2-key.pem -out ca2.pem -subj "/CN=Tarnwell Unrelated CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >server.ext
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=clientAuth" >client.ext
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout server-key.pem -out server.csr -subj "/CN=localhost"
    openssl x509 -req -sha256 -days $days -in server.csr -CA ca.pem -CAkey ca-key.pem \
      -set_serial "0x$(openssl rand -hex 8)" -extfile server.ext -out server-cert.pem
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout client-key.pem -out client.csr -subj "/CN=$U_X509"
    openssl x509 -req -sha256 -days $days -in client.csr -CA ca.pem -CAkey ca-key.pem \
      -set_serial "0x$(openssl rand -hex 8)" -extfile client.ext -out client-cert.pem
    rm -f ./*.csr ./*.ext
    chmod 644 ./*.pem
  ) >"$DIR/openssl.log" 2>&1 || { cat "$DIR/openssl.log" >&2; die "could not make the certificates"; }
  openssl verify -CAfile "$d/ca.pem" "$d/server-cert.pem" "$d/client-cert.pem" >/dev/null ||
    die "the new certificates do not verify against their CA"
}

cmd_start() {
  need_tools
  if server_alive; then
    load_state
    say "already running (pid $PID, port $PORT, dir $DIR)"
    return 0
  fi
  if [[ -e $DIR && ! -e $MARKER ]] && [[ -n $(ls -A "$DIR" 2>/dev/null) ]]; then
    die "$DIR exists and was not made by this script; set TARN_SERVER_DIR to another directory"
  fi
  [[ -e $MARKER ]] && rm -rf "${DIR:?}/data" "${DIR:?}/ssl" "${DIR:?}/tmp" "$STATE"
  mkdir -p "$DIR"
  chmod 700 "$DIR"
  : >"$MARKER"

  SOCKET=$DIR/mysqld.sock
  if ((${#SOCKET} >= 100)); then  # sun_path holds 108 bytes; stay well clear
    SOCKET=$(mktemp -d /tmp/tarn-sock-XXXXXX)/mysqld.sock
  fi
  ADMIN=$(id -un)
  local root_opt=()
  [[ $(id -u) == 0 ]] && root_opt=(--user=root)

  make_certs

  # Options that only some versions know are passed only when this one knows them.
  local help install_help
  help=$("$MARIADBD" --no-defaults --verbose --help 2>/dev/null || true)
  install_help=$("$INSTALL_DB" --help 2>&1 || true)
  local install_opt=(--skip-test-db)
  grep -q -- '--skip-auth-anonymous-user' <<<"$install_help" && install_opt+=(--skip-auth-anonymous-user)
  local srv_opt=()
  if grep -q -- '--secure-auth' <<<"$help"; then srv_opt+=(--skip-secure-auth); fi
  if grep -q -- '--performance-schema ' <<<"$help"; then srv_opt+=(--performance-schema=OFF); fi

  mkdir -p "$DIR/data" "$DIR/tmp"
  if ! "$INSTALL_DB" --no-defaults "${root_opt[@]}" --datadir="$DIR/data" "${install_opt[@]}" \
      --auth-root-authentication-method=socket --auth-root-socket-user="$ADMIN" \
      >"$DIR/install.log" 2>&1; then
    cat "$DIR/install.log" >&2
    die "mariadb-install-db failed"
  fi

  local tries=0 pid
  while :; do
    tries=$((tries + 1))
    PORT=$(free_port)
    : >"$DIR/server.log"
    rm -f "$DIR/mysqld.pid"
    setsid "$MARIADBD" --no-defaults "${root_opt[@]}" \
      --datadir="$DIR/data" --tmpdir="$DIR/tmp" --socket="$SOCKET" --pid-file="$DIR/mysqld.pid" \
      --log-error="$DIR/server.log" --bind-address=127.0.0.1 --port="$PORT" --skip-name-resolve \
      --ssl-ca="$DIR/ssl/ca.pem" --ssl-cert="$DIR/ssl/server-cert.pem" --ssl-key="$DIR/ssl/server-key.pem" \
      --local-infile=1 "${srv_opt[@]}" \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --max-connections=300 --max-allowed-packet=64M \
      --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 \
      ${TARN_SERVER_OPTS:-} \
      </dev/null >>"$DIR/server.log" 2>&1 9>&- &
    pid=$!  # the server itself, or setsid if it had to fork: the pid file decides
    local up=0 p i
    for i in $(seq 600); do
      p=$(cat "$DIR/mysqld.pid" 2>/dev/null || true)
      [[ -n $p ]] && pid=$p
      if ! running "$pid"; then
        [[ -z $p ]] && ((i < 50)) && { sleep 0.1; continue; }  # a forked setsid: the pid file comes
        break
      fi
      if [[ -S $SOCKET ]] && admin -e 'SELECT 1' >/dev/null 2>&1; then up=1; break; fi
      sleep 0.1
    done
    ((up)) && break
    if running "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 300); do running "$pid" || break; sleep 0.1; done
    fi
    if ((tries < 5)) && grep -qiE 'address already in use|bind on tcp/ip port' "$DIR/server.log"; then
      say "port $PORT was taken meanwhile; trying another"
      continue
    fi
    tail -n 30 "$DIR/server.log" >&2
    die "the server did not start (log: $DIR/server.log)"
  done

  local pw_main pw_ssl pw_x509 pw_old pw_users
  pw_main=$(openssl rand -hex 12)
  pw_users=$(openssl rand -hex 12)
  pw_ssl=$(openssl rand -hex 12)
  pw_x509=$(openssl rand -hex 12)
  pw_old=$(openssl rand -hex 12)

  # CONNECTION ADMIN exists from MariaDB 10.5 on; older servers have only SUPER.
  local conn_admin="CONNECTION ADMIN"
  admin -e 'CREATE ROLE tarn_probe_role; GRANT CONNECTION ADMIN ON *.* TO tarn_probe_role' \
    >/dev/null 2>&1 || conn_admin="SUPER"
  admin -e 'DROP ROLE IF EXISTS tarn_probe_role' >/dev/null 2>&1 || true
  # So do FEDERATED ADMIN (CREATE SERVER), REPLICATION SLAVE ADMIN (CHANGE MASTER)
  # and SLAVE MONITOR (SHOW SLAVE STATUS).
  local users_admin="FEDERATED ADMIN, REPLICATION SLAVE ADMIN, SLAVE MONITOR"
  admin -e "CREATE ROLE tarn_probe_role; GRANT $users_admin ON *.* TO tarn_probe_role" \
    >/dev/null 2>&1 || users_admin="SUPER"
  admin -e 'DROP ROLE IF EXISTS tarn_probe_role' >/dev/null 2>&1 || true

  # Passwords go through standard input, never through a command line.
  if ! admin >"$DIR/accounts.log" 2>&1 <<SQL; then
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE USER '$U_MAIN'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_main');
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, INDEX, REFERENCES,
  CREATE TEMPORARY TABLES, LOCK TABLES, EXECUTE, CREATE VIEW, SHOW VIEW,
  CREATE ROUTINE, ALTER ROUTINE, EVENT, TRIGGER, SHOW DATABASES,
  RELOAD, PROCESS, $conn_admin ON *.* TO '$U_MAIN'@'%';
CREATE USER '$U_SSL'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_ssl') REQUIRE SSL;
CREATE USER '$U_X509'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_x509') REQUIRE X509;
SET SESSION old_passwords = 1;
CREATE USER '$U_OLD'@'%' IDENTIFIED VIA mysql_old_password USING PASSWORD('$pw_old');
SET SESSION old_passwords = 0;
CREATE USER '$U_EMPTY'@'%' IDENTIFIED VIA mysql_native_password USING '';
CREATE USER '$U_USERS'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_users');
GRANT CREATE USER, RELOAD, $users_admin ON *.* TO '$U_USERS'@'%' WITH GRANT OPTION;
GRANT SELECT, UPDATE ON mysql.* TO '$U_USERS'@'%';
GRANT ALL PRIVILEGES ON \`tarn\\_%\`.* TO '$U_SSL'@'%', '$U_X509'@'%', '$U_OLD'@'%', '$U_EMPTY'@'%';
SQL
    cat "$DIR/accounts.log" >&2
    kill -TERM "$pid" 2>/dev/null || true
    die "could not create the test accounts"
  fi

  umask 077
  cat >"$STATE" <<EOF
PID=$pid
PORT=$PORT
SOCKET=$SOCKET
ADMIN=$ADMIN
PW_MAIN=$pw_main
PW_SSL=$pw_ssl
PW_X509=$pw_x509
PW_OLD=$pw_old
PW_USERS=$pw_users
EOF
  say "started: pid $pid, 127.0.0.1:$PORT, socket $SOCKET, dir $DIR"
}

cmd_stop() {
  if ! server_alive; then
    if [[ -e $MARKER ]]; then rm -rf "${DIR:?}"; fi
    say "no test server of this checkout runs"
    return 0
  fi
  load_state
  kill -TERM "$PID"
  for _ in $(seq 600); do
    running "$PID" || break
    sleep 0.1
  done
  if running "$PID"; then
    say "pid $PID did not stop within 60 s; killing it"
    kill -KILL "$PID" 2>/dev/null || true
  fi
  [[ $SOCKET == /tmp/tarn-sock-* ]] && rm -rf "$(dirname "$SOCKET")"
  rm -rf "${DIR:?}"
  say "stopped (pid $PID)"
}

require_running() {
  server_alive || die "no test server runs for this checkout (start it: bash $SCRIPT start)"
  load_state
}

cmd_env() {
  require_running
  emit() { printf 'export %s=%q\n' "$1" "$2"; }
  emit TARN_TEST_HOST 127.0.0.1
  emit TARN_TEST_PORT "$PORT"
  emit TARN_TEST_USER "$U_MAIN"
  emit TARN_TEST_PASSWORD "$PW_MAIN"
  emit TARN_TEST_SSL_USER "$U_SSL"
  emit TARN_TEST_SSL_PASSWORD "$PW_SSL"
  emit TARN_TEST_X509_USER "$U_X509"
  emit TARN_TEST_X509_PASSWORD "$PW_X509"
  emit TARN_TEST_OLD_USER "$U_OLD"
  emit TARN_TEST_OLD_PASSWORD "$PW_OLD"
  emit TARN_TEST_EMPTY_USER "$U_EMPTY"
  emit TARN_TEST_USERS_USER "$U_USERS"
  emit TARN_TEST_USERS_PASSWORD "$PW_USERS"
  emit TARN_TEST_CA "$DIR/ssl/ca.pem"
  emit TARN_TEST_CA2 "$DIR/ssl/ca2.pem"
  emit TARN_TEST_CLIENT_CERT "$DIR/ssl/client-cert.pem"
  emit TARN_TEST_CLIENT_KEY "$DIR/ssl/client-key.pem"
  emit TARN_TEST_SOCKET "$SOCKET"
  emit TARN_TEST_SERVER_SCRIPT "$SCRIPT"
  emit TARN_SERVER_DIR "$DIR"
}

cmd_schema() {
  local verb=${1:-} name=${2:-}
  [[ $verb == create || $verb == drop ]] && [[ -n $name ]] ||
    die "usage: $0 schema create NAME | schema drop NAME"
  [[ $name =~ ^[A-Za-z0-9_]{1,64}$ ]] || die "schema names are 1 to 64 of [A-Za-z0-9_]: '$name'"
  need_tools
  require_running
  if [[ $verb == create ]]; then
    admin -e "CREATE DATABASE \`$name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  else
    admin -e "DROP DATABASE IF EXISTS \`$name\`"
  fi
}

# --- check -----------------------------------------------------------------

FAILS=0
ok() { echo "  ok    $*"; }
bad() { echo "  FAIL  $*"; FAILS=$((FAILS + 1)); }

tcp() {  # tcp PASSWORD ARGS... : the server's own client over TCP; empty PASSWORD = none
  local pw=$1
  shift
  if [[ -n $pw ]]; then
    MYSQL_PWD=$pw "$CLIENT" --no-defaults --protocol=TCP -h 127.0.0.1 -P "$PORT" \
      --connect-timeout=10 --batch --skip-column-names "$@"
  else
    env -u MYSQL_PWD "$CLIENT" --no-defaults --protocol=TCP -h 127.0.0.1 -P "$PORT" \
      --connect-timeout=10 --batch --skip-column-names "$@"
  fi
}

expect_login() {  # expect_login WHAT PASSWORD USER CLIENT-OPTIONS...
  local what=$1 pw=$2 user=$3 out
  shift 3
  if out=$(tcp "$pw" -u "$user" "$@" -e 'SELECT CURRENT_USER()' 2>&1) && [[ $out == "$user@%" ]]; then
    ok "$what"
  else
    bad "$what: ${out:-no output}"
  fi
}

expect_refused() {  # expect_refused WHAT PATTERN PASSWORD USER CLIENT-OPTIONS...
  local what=$1 pattern=$2 pw=$3 user=$4 out
  shift 4
  if out=$(tcp "$pw" -u "$user" "$@" -e 'SELECT CURRENT_USER()' 2>&1); then
    bad "$what: logged in ($out)"
  elif grep -qE -- "$pattern" <<<"$out"; then
    ok "$what"
  else
    bad "$what: refused for another reason: $out"
  fi
}

expect_value() {  # expect_value WHAT EXPECTED SQL
  local got
  got=$(admin -e "$3" 2>&1) || true
  if [[ $got == "$2" ]]; then ok "$1"; else bad "$1: expected '$2', got '$got'"; fi
}

cmd_check() {
  need_tools
  require_running
  local ca=$DIR/ssl/ca.pem ca2=$DIR/ssl/ca2.pem cert=$DIR/ssl/client-cert.pem key=$DIR/ssl/client-key.pem
  local denied='ERROR 1045'
  echo "test-server check: 127.0.0.1:$PORT ($("$MARIADBD" --version | sed 's/^.*Ver //'))"

  echo " server"
  expect_value "local_infile is on" 1 'SELECT @@GLOBAL.local_infile'
  expect_value "secure_auth is off" 0 'SELECT @@GLOBAL.secure_auth'
  expect_value "TLS is on" YES "SELECT @@have_ssl"
  expect_value "old_passwords is off globally" 0 'SELECT @@GLOBAL.old_passwords'
  expect_value "no anonymous account" 0 "SELECT COUNT(*) FROM mysql.user WHERE User = ''"
  expect_value "no test database" 0 "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'test'"

  echo " certificates"
  if openssl verify -CAfile "$ca" "$DIR/ssl/server-cert.pem" "$cert" >/dev/null 2>&1; then
    ok "server and client certificates verify against the CA"
  else bad "server and client certificates do not verify against the CA"; fi
  if ! openssl verify -CAfile "$ca2" "$DIR/ssl/server-cert.pem" >/dev/null 2>&1; then
    ok "the second CA does not verify the server certificate"
  else bad "the second CA verifies the server certificate"; fi
  local san
  san=$(openssl x509 -in "$DIR/ssl/server-cert.pem" -noout -ext subjectAltName 2>/dev/null | tail -n 1 | tr -d ' ')
  if [[ $san == "DNS:localhost,IPAddress:127.0.0.1" ]]; then ok "server certificate names DNS:localhost and IP:127.0.0.1"
  else bad "server certificate subject alternative names: '$san'"; fi

  echo " $U_MAIN (plain, mysql_native_password)"
  expect_login "logs in without TLS" "$PW_MAIN" "$U_MAIN" --skip-ssl
  expect_login "logs in over TLS, server verified by host name localhost" "$PW_MAIN" "$U_MAIN" \
    -h localhost --ssl-ca="$ca" --ssl-verify-server-cert
  expect_login "logs in over TLS, server verified by address 127.0.0.1" "$PW_MAIN" "$U_MAIN" \
    --ssl-ca="$ca" --ssl-verify-server-cert
  expect_refused "TLS refused when the server is checked against the second CA" \
    'ERROR 2026|certificate|verif' "$PW_MAIN" "$U_MAIN" --ssl-ca="$ca2" --ssl-verify-server-cert
  expect_refused "refused with a wrong password" "$denied" "wrong-$PW_MAIN" "$U_MAIN" --skip-ssl
  expect_value "uses mysql_native_password" mysql_native_password \
    "SELECT plugin FROM mysql.user WHERE User = '$U_MAIN'"
  local grants
  grants=$(tcp "$PW_MAIN" -u "$U_MAIN" --skip-ssl -e 'SHOW GRANTS' 2>&1 || true)
  local g
  for g in RELOAD PROCESS "CONNECTION ADMIN|SUPER" CREATE DROP; do
    if grep -qE "GRANT .*\b($g)\b.* ON \*\.\*" <<<"$grants"; then ok "has $(grep -oE "\b($g)\b" <<<"$grants" | head -n 1) on *.*"; else bad "lacks $g: $grants"; fi
  done
  local probe="tarn_check_$$"
  if tcp "$PW_MAIN" -u "$U_MAIN" --skip-ssl -e "CREATE DATABASE \`$probe\`; DROP DATABASE \`$probe\`" >/dev/null 2>&1; then
    ok "creates and drops a database"
  else bad "cannot create and drop a database"; fi

  echo " $U_SSL (REQUIRE SSL)"
  expect_refused "refused without TLS" "$denied" "$PW_SSL" "$U_SSL" --skip-ssl
  expect_login "logs in over TLS" "$PW_SSL" "$U_SSL" --ssl --ssl-ca="$ca" --ssl-verify-server-cert
  local cipher
  cipher=$(tcp "$PW_SSL" -u "$U_SSL" --ssl -e "SHOW SESSION STATUS LIKE 'Ssl_cipher'" 2>&1 | cut -f2 || true)
  if [[ -n $cipher && $cipher != *ERROR* ]]; then ok "its session is encrypted ($cipher)"; else bad "no TLS cipher: $cipher"; fi

  echo " $U_X509 (REQUIRE X509)"
  expect_refused "refused without TLS" "$denied" "$PW_X509" "$U_X509" --skip-ssl
  expect_refused "refused over TLS without the client certificate" "$denied" "$PW_X509" "$U_X509" --ssl
  expect_login "logs in with the client certificate" "$PW_X509" "$U_X509" \
    --ssl-ca="$ca" --ssl-verify-server-cert --ssl-cert="$cert" --ssl-key="$key"

  echo " $U_OLD (pre-4.1 password, mysql_old_password)"
  local hash want41 wantold
  hash=$(admin -e "SELECT CONCAT(plugin, ' ', authentication_string) FROM mysql.user WHERE User = '$U_OLD'" 2>&1 || true)
  wantold=$(admin -e "SET SESSION old_passwords = 1; SELECT PASSWORD('$PW_OLD')" 2>&1 || true)
  if [[ $hash == "mysql_old_password $wantold" && ${#wantold} == 16 ]]; then
    ok "stored as mysql_old_password with the 16-digit pre-4.1 hash of its password"
  else bad "stored as '$hash' (the pre-4.1 hash of its password has ${#wantold} digits)"; fi
  want41=$(admin -e "SELECT PASSWORD('x')" 2>&1 || true)
  if [[ $want41 == \** && ${#want41} == 41 ]]; then ok "PASSWORD() still gives the 4.1 hash in other sessions"
  else bad "PASSWORD() gives '$want41' in a new session"; fi
  # Debian's client (MariaDB Connector/C inside mariadb-client) has the
  # mysql_old_password method built in and does not refuse it by default
  # (its --secure-auth is off), so it answers the server's switch to the old
  # scramble itself.
  expect_login "logs in with the old scramble (the server's own client)" "$PW_OLD" "$U_OLD" --skip-ssl
  expect_refused "refused with a wrong password" "$denied" "wrong-$PW_OLD" "$U_OLD" --skip-ssl

  echo " $U_EMPTY (empty password)"
  expect_login "logs in without a password" "" "$U_EMPTY" --skip-ssl
  expect_refused "refused with a password" "$denied" "not-empty" "$U_EMPTY" --skip-ssl

  echo " $U_USERS (throwaway: creates accounts, servers and replication sources)"
  expect_login "logs in" "$PW_USERS" "$U_USERS" --skip-ssl
  expect_refused "refused with a wrong password" "$denied" "wrong-$PW_USERS" "$U_USERS" --skip-ssl
  local probe_user="tarn_check_user_$$" out
  if out=$(tcp "$PW_USERS" -u "$U_USERS" --skip-ssl -e "CREATE USER '$probe_user'@'%';
      SET PASSWORD FOR '$probe_user'@'%' = PASSWORD('x'); SELECT COUNT(*) FROM mysql.user WHERE User = '$probe_user';
      DROP USER '$probe_user'@'%'" 2>&1) && [[ $out == 1 ]]; then
    ok "creates an account, sets its password, reads mysql.user and drops it"
  else bad "cannot create, change and drop an account: $out"; fi

  if ((FAILS)); then
    echo "test-server check: $FAILS FAILED"
    return 1
  fi
  echo "test-server check: all accounts log in as designed"
}

# Two starts at once would both install into one directory; the one left
# running would serve a deleted data directory.
serialise() { exec 9>"${DIR%/}.lock" && flock 9; }

case ${1:-} in
  start) serialise; cmd_start ;;
  stop) serialise; cmd_stop ;;
  env) cmd_env ;;
  schema) shift; cmd_schema "$@" ;;
  check) cmd_check ;;
  *) echo "usage: $0 start|stop|env|schema create NAME|schema drop NAME|check" >&2; exit 2 ;;
esac
