/*
 * Starts a program with posix_spawn and talks to it over pipes. The test keeps the write end of
 * the child's stdin and the read end of its stdout, and the child's stderr goes to a temporary
 * file. Stdout bytes collect in pending_ through read_more, which read_line and read_rest share
 * under one deadline; scanned_ remembers how much of pending_ has already been searched. wait
 * stores the exit status in status_, so the destructor kills and reaps only a child that was never
 * waited for. run_binary chains these steps: write the input, close stdin, read everything, wait,
 * then read stderr.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lirk_mcp::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps a passed deadline to zero, since poll blocks forever on a negative timeout; 5 ms past the
// deadline gives -5, then 0, so poll only checks for data.
int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

const char* binary_path() { return LIRK_MCP_BINARY; }

// SIGPIPE is ignored for the whole test program, so writing to a child that has exited fails with
// an error and write returns false, instead of the signal ending the tests.
Subprocess::Subprocess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& unset) {
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  // mkstemp replaces the trailing XXXXXX in place, so the template must be a writable array.
  char stderr_template[] = "/tmp/lirk-test-stderr-XXXXXX";
  const int err_fd = ::mkstemp(stderr_template);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  stderr_path_ = stderr_template;

  // Builds the child's environment from this process's variables. `env` overrides them and `unset`
  // is applied last, so a name in both is removed. Entries without '=' are dropped.
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) variables[name] = value;
  for (const std::string& name : unset) variables.erase(name);
  std::vector<std::string> env_entries;
  for (const auto& [name, value] : variables) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers into env_entries stay valid because the vector does not change after this
  // point.
  for (std::string& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Without these closes the child would hold its own stdin's write end, and it would never see
  // end of input after close_stdin.
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  started_ = Clock::now();
  // posix_spawn does not search PATH, so argv[0] must be a usable path.
  const int rc = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_fd);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  // The child's ends are already closed here, so reading stdout reaches end of output once the
  // child exits. Close-on-exec keeps later children from inheriting the test's ends.
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  ::fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(stdout_fd_, F_SETFD, FD_CLOEXEC);
}

// Closing stdin first lets a child that reads until end of input finish on its own.
Subprocess::~Subprocess() {
  close_stdin();
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (!stderr_path_.empty()) ::unlink(stderr_path_.c_str());
}

// Loops because a pipe write may take only part of the bytes. EINTR is retried; any other error
// gives false.
bool Subprocess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stdin_fd_ < 0) return false;
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Subprocess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void Subprocess::close_stdout() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
  stdout_closed_ = true;
}

// Reads once per call, at most 64 KiB. A zero-byte read means end of output and is remembered in
// stdout_closed_.
bool Subprocess::read_more(Clock::time_point deadline) {
  while (!stdout_closed_) {
    pollfd fd{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stdout_closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// Example: pending_ holds "abc" and scanned_ becomes 3. A read then adds "d\nx", the search starts
// at 3 and finds the line feed at 4, so it returns "abcd" and leaves "x".
std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // A long line arrives in many reads; each byte is searched for the line feed only once.
    const auto newline = pending_.find('\n', scanned_);
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = pending_.size();
    if (!read_more(deadline)) return std::nullopt;
  }
}

// A partial last line without a line feed is included in the result.
std::string Subprocess::read_rest(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (read_more(deadline)) {
  }
  std::string rest;
  rest.swap(pending_);
  scanned_ = 0;
  return rest;
}

// On timeout the child is killed, and get() waits until the helper thread has reaped it. status_
// becomes 137 (128 + 9), so the destructor does not kill it again.
std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  // A helper thread blocks in waitpid, so the exit is seen the moment it happens; a child that
  // outlives the timeout is killed, which ends that wait too.
  std::future<std::optional<int>> exited =
      std::async(std::launch::async, [pid = pid_]() -> std::optional<int> {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0) {
          if (errno != EINTR) return std::nullopt;
        }
        return raw;
      });
  const bool in_time = exited.wait_for(timeout) == std::future_status::ready;
  if (!in_time) ::kill(pid_, SIGKILL);
  const std::optional<int> raw = exited.get();
  if (!in_time || !raw) {
    status_ = 128 + SIGKILL;
    return std::nullopt;
  }
  // Example: exit(3) gives 3, and death by signal 11 gives 139.
  status_ = WIFEXITED(*raw) ? WEXITSTATUS(*raw) : 128 + WTERMSIG(*raw);
  return status_;
}

std::string Subprocess::stderr_text() const {
  std::ifstream file(stderr_path_, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// "a\n\nb" gives {"a", "", "b"}; "a\n" gives {"a"}; "" gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Stdout is drained before waiting, so a child cannot stall on a full pipe. A timeout reports the
// status as -1.
RunResult run_binary(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, std::string_view input,
                     const std::vector<std::string>& unset) {
  std::vector<std::string> argv{binary_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess process(argv, env, unset);
  process.write(input);
  process.close_stdin();
  RunResult result;
  result.out = process.read_rest(std::chrono::seconds(30));
  result.status = process.wait(std::chrono::seconds(30)).value_or(-1);
  result.err = process.stderr_text();
  return result;
}

}  // namespace lirk_mcp::testing
