#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace lirk_mcp {
namespace {

TEST(ErrorTest, RendersTheChainOutermostFirst) {
  Error error = Error("No such file or directory").context("reading /r.json").context("resolving");
  EXPECT_EQ(error.chain(), "resolving: reading /r.json: No such file or directory");
  EXPECT_EQ(error.message(), "resolving");
  EXPECT_EQ(Error("alone").chain(), "alone");
}

TEST(ErrorTest, KindSurvivesContext) {
  struct Case {
    const char* name;
    Error error;
    ErrorKind want;
  };
  const Case cases[] = {
      {"default", Error("x"), ErrorKind::Generic},
      {"default under context", Error("x").context("outer"), ErrorKind::Generic},
      {"given", Error("x", ErrorKind::InvalidArgument), ErrorKind::InvalidArgument},
      {"given under two contexts",
       Error("x", ErrorKind::InvalidArgument).context("middle").context("outer"),
       ErrorKind::InvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.want);
  }
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> value = 3;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 3);
  Result<int> failure = Error("bad");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().message(), "bad");
  Status status;
  EXPECT_TRUE(status.ok());
  Status failed = Error("x");
  EXPECT_FALSE(failed.ok());
}

// What `return x;` builds where the function returns Result<std::optional<std::string>>.
Result<std::optional<std::string>> found_name(int which) {
  std::string name = "Dana";
  switch (which) {
    case 0:
      return name;  // converted, and moved: a local in a return statement
    case 1:
      return std::nullopt;
    case 2:
      return "literal";
    default:
      return Error("no such row");
  }
}

TEST(ResultTest, ConvertsFromWhatTheValueTypeIsMadeFrom) {
  struct Case {
    const char* name;
    int which;
    bool ok;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"local of the inner type", 0, true, "Dana"},
      {"nullopt", 1, true, std::nullopt},
      {"string literal", 2, true, "literal"},
      {"error", 3, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<std::string>> result = found_name(c.which);
    ASSERT_EQ(result.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*result, c.value);
    }
  }

  // Another Result converts with it: the value through T's conversion, the error unchanged.
  const auto widened = [](Result<std::string> narrow) -> Result<std::optional<std::string>> {
    return narrow;
  };
  Result<std::optional<std::string>> converted = widened(std::string("Noa"));
  ASSERT_TRUE(converted);
  EXPECT_EQ(*converted, "Noa");
  Result<std::optional<std::string>> passed_on =
      widened(Error("cause", ErrorKind::InvalidArgument).context("outer"));
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error().chain(), "outer: cause");
  EXPECT_EQ(passed_on.error().kind(), ErrorKind::InvalidArgument);

  // A move-only value moves in, also from a local named in a return statement, and the
  // conversion is implicit only where T's is.
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  ASSERT_TRUE(owned);
  EXPECT_EQ(**owned, 7);
  const auto wrapped = []() -> Result<std::optional<std::unique_ptr<int>>> {
    auto local = std::make_unique<int>(8);
    return local;
  };
  Result<std::optional<std::unique_ptr<int>>> moved = wrapped();
  ASSERT_TRUE(moved && moved->has_value());
  EXPECT_EQ(***moved, 8);
  static_assert(std::is_convertible_v<std::string, Result<std::optional<std::string>>>);
  static_assert(!std::is_convertible_v<std::size_t, Result<std::vector<int>>>);
  static_assert(std::is_constructible_v<Result<std::vector<int>>, std::size_t>);
  // An Error is always the failure, even where T could be built from one.
  static_assert(std::is_constructible_v<std::optional<Error>, Error>);
  Result<std::optional<Error>> failed = Error("bad");
  EXPECT_FALSE(failed);
}

// Counts evaluations, so that a macro that evaluates its expression twice shows.
struct Source {
  std::vector<bool> succeed;  // one outcome per call, in order
  int calls = 0;

  Status check() {
    const bool ok = succeed.at(static_cast<std::size_t>(calls));
    ++calls;
    if (ok) return {};
    return Error("check " + std::to_string(calls));
  }
  Result<std::string> read() {
    const bool ok = succeed.at(static_cast<std::size_t>(calls));
    ++calls;
    if (ok) return "value " + std::to_string(calls);
    return Error("read " + std::to_string(calls), ErrorKind::InvalidArgument);
  }
};

// Every form the macros take in the store: a declaration, an assignment to a member,
// a check of a Status and of a Result, one after another in the same scope.
struct Gathered {
  std::string first;
  std::string second;
};

Result<Gathered> gather(Source& source) {
  Gathered gathered;
  LIRK_RETURN_IF_ERROR(source.check());
  LIRK_ASSIGN_OR_RETURN(std::string first, source.read());
  gathered.first = std::move(first);
  LIRK_ASSIGN_OR_RETURN(gathered.second, source.read());
  LIRK_RETURN_IF_ERROR(source.read());
  return gathered;
}

Status gather_status(Source& source) {
  LIRK_ASSIGN_OR_RETURN(const std::string value, source.read());
  // A macro inside the expression of another: their temporaries must not shadow each other.
  LIRK_RETURN_IF_ERROR([&]() -> Status {
    LIRK_RETURN_IF_ERROR(source.check());
    return {};
  }());
  return value.empty() ? Status(Error("empty")) : Status();
}

TEST(ErrorMacrosTest, PassTheFirstFailureOnAndStop) {
  struct Case {
    const char* name;
    std::vector<bool> succeed;
    int calls;          // how many calls ran before gather returned
    const char* error;  // nullptr: success
    ErrorKind kind;
  };
  const Case cases[] = {
      {"all succeed", {true, true, true, true}, 4, nullptr, ErrorKind::Generic},
      {"status fails first", {false}, 1, "check 1", ErrorKind::Generic},
      {"declaration fails", {true, false}, 2, "read 2", ErrorKind::InvalidArgument},
      {"assignment fails", {true, true, false}, 3, "read 3", ErrorKind::InvalidArgument},
      {"dropped value fails", {true, true, true, false}, 4, "read 4", ErrorKind::InvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source source{c.succeed};
    Result<Gathered> gathered = gather(source);
    EXPECT_EQ(source.calls, c.calls);
    if (c.error == nullptr) {
      ASSERT_TRUE(gathered);
      EXPECT_EQ(gathered->first, "value 2");
      EXPECT_EQ(gathered->second, "value 3");
    } else {
      ASSERT_FALSE(gathered);
      EXPECT_EQ(gathered.error().chain(), c.error);
      EXPECT_EQ(gathered.error().kind(), c.kind);
    }
  }
}

TEST(ErrorMacrosTest, WorkInAFunctionReturningStatus) {
  struct Case {
    const char* name;
    std::vector<bool> succeed;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"both succeed", {true, true}, nullptr},
      {"read fails", {false}, "read 1"},
      {"nested check fails", {true, false}, "check 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source source{c.succeed};
    Status status = gather_status(source);
    if (c.error == nullptr) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST(ErrorDeathTest, AskingTheWrongSideStopsTheProgram) {
  EXPECT_DEATH(
      {
        Status status;
        (void)status.error();
      },
      "Status::error\\(\\) on a success");
  EXPECT_DEATH(
      {
        Result<int> value = 1;
        (void)value.error();
      },
      "Result::error\\(\\) on a success");
  EXPECT_DEATH(
      {
        Result<int> failure = Error("bad");
        (void)*failure;
      },
      "Result::value\\(\\) on a failure");
}

}  // namespace
}  // namespace lirk_mcp
