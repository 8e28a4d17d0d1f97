#pragma once
// How much stack a piece of work takes: it runs on a thread of its own, on a stack filled with
// a known byte beforehand; the bytes still holding it afterwards were never touched.

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace lirk_mcp::testing {

// Runs `work` on a thread whose stack is `stack_bytes` long and returns how many of them it
// used, or nothing when the thread could not be started. Work that needs more than the stack
// overruns it (a crash, or a sanitizer's report), which a test then shows as well.
inline std::optional<std::size_t> stack_used(std::size_t stack_bytes, std::function<void()> work) {
  constexpr unsigned char kUnused = 0xA5;
  constexpr std::size_t kAlignment = 64 * 1024;
  void* raw = nullptr;
  if (posix_memalign(&raw, kAlignment, stack_bytes) != 0) return std::nullopt;
  const std::unique_ptr<void, decltype(&std::free)> stack(raw, &std::free);
  std::memset(raw, kUnused, stack_bytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, raw, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* job) -> void* {
        (*static_cast<std::function<void()>*>(job))();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  // The stack grows down: its untouched part is at the low end.
  const auto* bytes = static_cast<const unsigned char*>(raw);
  std::size_t untouched = 0;
  while (untouched < stack_bytes && bytes[untouched] == kUnused) ++untouched;
  return stack_bytes - untouched;
}

}  // namespace lirk_mcp::testing
