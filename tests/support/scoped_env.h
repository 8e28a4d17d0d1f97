#pragma once
// Sets one environment variable for as long as a test needs it and puts back what was there,
// even when a failed assertion leaves the test early. Tests that change the environment must
// not run beside threads that read it.

#include <stdlib.h>

#include <optional>
#include <string>

namespace lirk_mcp::testing {

// Sets `name` to `value` until dropped; then restores the earlier value, or unsets the
// variable when it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* earlier = getenv(name)) earlier_ = earlier;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (earlier_) {
      setenv(name_, earlier_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> earlier_;
};

}  // namespace lirk_mcp::testing
