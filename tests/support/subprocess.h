#pragma once
// Runs the real lirk-mcp binary (or any program) over pipes for end-to-end tests: write to
// its stdin, read stdout lines with timeouts, collect stderr, wait for its exit status.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::testing {

// The path of the built lirk-mcp binary.
const char* binary_path();

class Subprocess {
 public:
  // Starts `argv`. `env` entries override (or, with an empty value and `unset`, remove)
  // variables of this process's environment. stderr goes to a temporary file.
  Subprocess(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env = {},
             const std::vector<std::string>& unset = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Writes bytes to stdin; false when the pipe is closed.
  bool write(std::string_view bytes);
  bool write_line(std::string_view line) { return write(std::string(line) + "\n"); }
  void close_stdin();
  // Closes the reading end of stdout: the process's later writes there fail.
  void close_stdout();

  // The next stdout line without its line feed, or nothing on timeout or end of output.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything left on stdout until it closes (or the timeout).
  std::string read_rest(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The exit status, or nothing if the process did not end in time (it is then killed).
  // A process killed by a signal reports 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string stderr_text() const;
  int pid() const { return pid_; }
  // Taken just before the spawn call, after the pipes and the environment are ready, so that
  // timing from it measures the child's start-up rather than ours.
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  // Appends what stdout has to pending_: true when bytes came, false on timeout or once stdout
  // has closed.
  bool read_more(std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string stderr_path_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool stdout_closed_ = false;
  std::chrono::steady_clock::time_point started_;
  std::optional<int> status_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The lines of a process's output, each without its line feed; a last line without one counts.
std::vector<std::string> lines_of(std::string_view text);

// Runs the binary with `args`, feeds `input` and closes stdin, and collects everything.
RunResult run_binary(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     std::string_view input = {}, const std::vector<std::string>& unset = {});

}  // namespace lirk_mcp::testing
