/*
 * Reads the test server's settings from the environment and runs other programs against that
 * server. Server caches the settings for the whole process; MariadbClient builds its command line
 * from them, and CreateSchema and DropSchema hand the configured script to bash. All three start
 * their child through RunProcess, which blocks until the child ends and returns its output and
 * exit code.
 */
#include "tests/support/ServerEnv.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

extern char** environ;

namespace tarn_test {

// An unset variable and an empty one both come back as "".
static std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const ServerInfo& Server() {
  // Initialised once, on the first call; later changes to the environment are not seen.
  static const ServerInfo info = [] {
    ServerInfo i;
    i.host = Env("TARN_TEST_HOST");
    const std::string port = Env("TARN_TEST_PORT");
    char* end = nullptr;
    const long p = port.empty() ? 0 : std::strtol(port.c_str(), &end, 10);
    // The whole text must be a number from 1 to 65535. "3306" passes; "3306x", "70000" and an
    // empty value give 0, which makes the server unavailable.
    i.port = (end && *end == '\0' && p > 0 && p < 65536) ? static_cast<int>(p) : 0;
    i.user = Env("TARN_TEST_USER");
    i.password = Env("TARN_TEST_PASSWORD");
    i.ssl_user = Env("TARN_TEST_SSL_USER");
    i.ssl_password = Env("TARN_TEST_SSL_PASSWORD");
    i.x509_user = Env("TARN_TEST_X509_USER");
    i.x509_password = Env("TARN_TEST_X509_PASSWORD");
    i.old_user = Env("TARN_TEST_OLD_USER");
    i.old_password = Env("TARN_TEST_OLD_PASSWORD");
    i.empty_user = Env("TARN_TEST_EMPTY_USER");
    i.users_user = Env("TARN_TEST_USERS_USER");
    i.users_password = Env("TARN_TEST_USERS_PASSWORD");
    i.ca = Env("TARN_TEST_CA");
    i.ca2 = Env("TARN_TEST_CA2");
    i.client_cert = Env("TARN_TEST_CLIENT_CERT");
    i.client_key = Env("TARN_TEST_CLIENT_KEY");
    i.socket = Env("TARN_TEST_SOCKET");
    i.server_script = Env("TARN_TEST_SERVER_SCRIPT");
    // A password is not required, so an account without one still counts.
    i.available = !i.host.empty() && i.port > 0 && !i.user.empty();
    return i;
  }();
  return info;
}

bool InCI() {
  std::string ci = Env("CI");
  for (char& c : ci) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ci == "true" || ci == "1" || ci == "yes";
}

std::string NoServerMessage() {
  return "no test server: TARN_TEST_HOST, TARN_TEST_PORT and TARN_TEST_USER are not all set "
         "(start one with `bash scripts/test-server.sh start` and "
         "`eval \"$(bash scripts/test-server.sh env)\"`, or run `bash scripts/test.sh`)";
}

// Fills the cache early; missing settings are no failure here.
void ServerEnvironment::SetUp() { (void)Server(); }

// --- processes ---------------------------------------------------------------

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  ProcessResult r;
  if (argv.empty()) return r;

  // Everything the child needs is prepared before fork.
  std::vector<std::string> envStrings;
  // Inherited variables that env overrides are left out, so the child sees one value for each such
  // name.
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    bool replaced = false;
    for (const auto& kv : env) replaced = replaced || kv.first == name;
    if (!replaced) envStrings.emplace_back(*e);
  }
  for (const auto& kv : env) envStrings.push_back(kv.first + "=" + kv.second);
  // These arrays point into envStrings and argStrings, which must not change from here until the
  // exec.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings(argv);
  for (auto& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);

  int fds[2];
  // Both ends close on exec, but the copies dup2 makes on 1 and 2 do not carry the flag and stay
  // open in the program.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.output = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    r.output = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(fds[1], 1);
    // Errors share the pipe with normal output, so both end up in r.output.
    dup2(fds[1], 2);
    execvpe(args[0], args.data(), envp.data());
    const char msg[] = "RunProcess: cannot execute the program\n";
    (void)!write(2, msg, sizeof msg - 1);
    // _exit skips the parent's exit handlers and buffered output, which the child holds copies of.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the output.
  close(fds[1]);
  char buf[4096];
  // The pipe is drained before waitpid, because a child with more output than the pipe holds would
  // block and never exit.
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ProcessResult MariadbClient(const std::string& sql) {
  const ServerInfo& s = Server();
  const char* client = access("/usr/bin/mariadb", X_OK) == 0 ? "/usr/bin/mariadb" : "mariadb";
  // --no-defaults has to be the first option. The password goes through the environment, which
  // keeps it off the command line.
  return RunProcess({client, "--no-defaults", "--protocol=TCP", "-h", s.host, "-P", std::to_string(s.port),
                     "-u", s.user, "--batch", "--skip-column-names", "-e", sql},
                    {{"MYSQL_PWD", s.password}});
}

std::string Python3() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// --- schemas -----------------------------------------------------------------

std::string UniqueSchemaName(const std::string& hint) {
  // Tells apart names made within one process; the process id and random digits tell apart those
  // of different processes.
  static std::atomic<unsigned> counter{0};
  std::string h;
  for (char c : hint) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Runs of other characters become one underscore and leading ones vanish: "My--Suite/X" gives
    // "my_suite_x".
    if (std::isalnum(u)) h += static_cast<char>(std::tolower(u));
    else if (!h.empty() && h.back() != '_') h += '_';
  }
  // Cut first, then trimmed, since the cut can leave an underscore at the end.
  if (h.size() > 30) h.resize(30);
  while (!h.empty() && h.back() == '_') h.pop_back();
  if (h.empty()) h = "t";
  std::random_device rd;
  char tail[64];
  // At most 1 + 10 + 1 + 10 + 4 = 26 characters. With "tarn_" and a hint of 30 the name reaches
  // 61, within the server's limit of 64.
  std::snprintf(tail, sizeof tail, "_%d_%u%04x", static_cast<int>(getpid()), counter++,
                static_cast<unsigned>(rd() & 0xffff));
  return "tarn_" + h + tail;
}

// Without a script path it fails before starting a process; otherwise success is exit code 0, and
// the script's output goes into the error.
static bool SchemaVerb(const char* verb, const std::string& name, std::string* error) {
  const std::string& script = Server().server_script;
  if (script.empty()) {
    if (error) *error = "TARN_TEST_SERVER_SCRIPT is not set";
    return false;
  }
  const ProcessResult r = RunProcess({"bash", script, "schema", verb, name});
  if (r.exit_code == 0) return true;
  if (error) *error = "test-server.sh schema " + std::string(verb) + " " + name + ": " + r.output;
  return false;
}

bool CreateSchema(const std::string& name, std::string* error) { return SchemaVerb("create", name, error); }
bool DropSchema(const std::string& name, std::string* error) { return SchemaVerb("drop", name, error); }

}  // namespace tarn_test
