/*
 * Tests the command-line parser through a helper that flattens each ParsedArgs alternative into
 * one comparable struct, then runs a table of argument lists. The table covers help, unknown
 * arguments, --db-path in both forms and repeated options. Separate tests check that from_env
 * drops argv[0], and that db_path_from discards empty, white-space-only and placeholder values
 * while keeping others byte for byte.
 */
#include "main/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lirk_mcp {
namespace {

namespace fs = std::filesystem;

// What a parse produced, flattened for comparison.
struct Parsed {
  // Default member values let cases write just {Parsed::Usage} and leave the other fields empty.
  enum Kind { Options, Usage, Failure } kind = Options;
  std::optional<fs::path> db_path = std::nullopt;
  bool health_check = false;
  std::string error = {};
};

// Each alternative maps to one Kind, and fields that alternative lacks stay at their defaults, so
// every field can be compared the same way.
Parsed parse(const std::vector<std::string>& args) {
  const ParsedArgs parsed = Cli::from_args(args);
  if (std::holds_alternative<UsageRequest>(parsed)) return {Parsed::Usage, {}, false, {}};
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    return {Parsed::Failure, {}, false, error->line};
  }
  const Cli& cli = std::get<Cli>(parsed);
  return {Parsed::Options, cli.db_path, cli.health_check, {}};
}

// Arguments are taken left to right, so where --help sits among the other arguments decides the
// outcome.
TEST(CliTest, ParsesArgumentsLeftToRight) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Parsed want;
  };
  // In {"--db-path","x","-h","--db-path"} help is reached before the final --db-path can fail for
  // lack of a value. --db-path takes --help or --health-check as its value. "--db-path==x=y" loses
  // only the "--db-path=" prefix, leaving "=x=y". A later discarded value clears an earlier path,
  // and a byte that is not UTF-8 in an unknown argument comes back as the replacement character.
  const Case cases[] = {
      {"nothing", {}, {Parsed::Options, std::nullopt, false, {}}},
      {"-h", {"-h"}, {Parsed::Usage}},
      {"--help", {"--help"}, {Parsed::Usage}},
      {"help stops before an unknown argument", {"--help", "--bogus"}, {Parsed::Usage}},
      {"help after health check", {"--health-check", "--help"}, {Parsed::Usage}},
      {"help after a missing value would be",
       {"--db-path", "x", "-h", "--db-path"},
       {Parsed::Usage}},
      {"unknown before help",
       {"--bogus", "--help"},
       {Parsed::Failure, {}, false, "error: unknown argument '--bogus' (try --help)"}},
      {"no abbreviations",
       {"--health"},
       {Parsed::Failure, {}, false, "error: unknown argument '--health' (try --help)"}},
      {"no combined short flags",
       {"-hh"},
       {Parsed::Failure, {}, false, "error: unknown argument '-hh' (try --help)"}},
      {"no = form for flags",
       {"--health-check=1"},
       {Parsed::Failure, {}, false, "error: unknown argument '--health-check=1' (try --help)"}},
      {"a bare value",
       {"db.sqlite"},
       {Parsed::Failure, {}, false, "error: unknown argument 'db.sqlite' (try --help)"}},
      {"an empty argument",
       {""},
       {Parsed::Failure, {}, false, "error: unknown argument '' (try --help)"}},
      {"not UTF-8 shown replaced",
       {"--\xff"},
       {Parsed::Failure, {}, false, "error: unknown argument '--\xEF\xBF\xBD' (try --help)"}},
      {"--db-path without a value",
       {"--db-path"},
       {Parsed::Failure, {}, false, "error: --db-path requires a value"}},
      {"--db-path without a value after others",
       {"--health-check", "--db-path"},
       {Parsed::Failure, {}, false, "error: --db-path requires a value"}},
      {"health check", {"--health-check"}, {Parsed::Options, std::nullopt, true, {}}},
      {"health check twice",
       {"--health-check", "--health-check"},
       {Parsed::Options, std::nullopt, true, {}}},
      {"--db-path value",
       {"--db-path", "/tmp/a.sqlite"},
       {Parsed::Options, "/tmp/a.sqlite", false, {}}},
      {"--db-path takes --help as its value",
       {"--db-path", "--help"},
       {Parsed::Options, "--help", false, {}}},
      {"--db-path takes --health-check as its value",
       {"--db-path", "--health-check"},
       {Parsed::Options, "--health-check", false, {}}},
      {"= form",
       {"--db-path=/tmp/a.sqlite", "--health-check"},
       {Parsed::Options, "/tmp/a.sqlite", true, {}}},
      {"= form splits at the first =", {"--db-path==x=y"}, {Parsed::Options, "=x=y", false, {}}},
      {"= form empty", {"--db-path="}, {Parsed::Options, std::nullopt, false, {}}},
      {"three spaces", {"--db-path", "   "}, {Parsed::Options, std::nullopt, false, {}}},
      {"placeholder", {"--db-path=${DB_PATH}"}, {Parsed::Options, std::nullopt, false, {}}},
      {"last wins",
       {"--db-path", "a.sqlite", "--db-path=b.sqlite"},
       {Parsed::Options, "b.sqlite", false, {}}},
      {"a discarded last value clears the path",
       {"--db-path", "a.sqlite", "--db-path="},
       {Parsed::Options, std::nullopt, false, {}}},
      {"leading space kept",
       {"--db-path", " /tmp/x.sqlite"},
       {Parsed::Options, " /tmp/x.sqlite", false, {}}},
      {"bytes kept in the path",
       {"--db-path", "/tmp/\xff.sqlite"},
       {Parsed::Options, "/tmp/\xff.sqlite", false, {}}},
  };
  // Every field is compared for every case, so a wrong error text or a stray path shows even when
  // the kind matches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed got = parse(c.args);
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.db_path, c.want.db_path);
    EXPECT_EQ(got.health_check, c.want.health_check);
    EXPECT_EQ(got.error, c.want.error);
  }
}

// argv[0] here is "--help": if from_env did not skip it, the result would be a usage request
// instead of a Cli with health_check set.
TEST(CliTest, FromEnvSkipsTheProgramName) {
  // argc 2 covers only the two strings; from_env stops at argc and never reads the trailing
  // nullptr.
  const char* argv[] = {"--help", "--health-check", nullptr};
  const ParsedArgs parsed = Cli::from_env(2, argv);
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
  EXPECT_TRUE(std::get<Cli>(parsed).health_check);
}

TEST(CliTest, DbPathFromDiscardsBlankValuesAndPlaceholders) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<fs::path> want;
  };
  // A value is discarded only when trimming leaves nothing or it contains "${"; a kept value keeps
  // its surrounding white space. Zero-width space is expected to survive trimming, and a U+3000
  // before "${" still leads to a discard. Lone or truncated multi-byte sequences are kept as
  // bytes, even between spaces.
  const Case cases[] = {
      {"plain", "/tmp/x.sqlite", "/tmp/x.sqlite"},
      {"relative stays relative", "x.sqlite", "x.sqlite"},
      {"no tilde expansion", "~/x.sqlite", "~/x.sqlite"},
      {"no variable expansion", "$HOME/x.sqlite", "$HOME/x.sqlite"},
      {"untrimmed when kept", "\t/tmp/x.sqlite \n", "\t/tmp/x.sqlite \n"},
      {"empty", "", std::nullopt},
      {"ASCII white space", " \t\n\v\f\r", std::nullopt},
      {"U+0085", "\xC2\x85", std::nullopt},
      {"U+00A0", "\xC2\xA0", std::nullopt},
      {"U+1680 and U+2000", "\xE1\x9A\x80\xE2\x80\x80", std::nullopt},
      {"U+200A U+2028 U+2029", "\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", std::nullopt},
      {"U+202F U+205F", "\xE2\x80\xAF\xE2\x81\x9F", std::nullopt},
      {"U+3000", "\xE3\x80\x80", std::nullopt},
      {"zero-width space is not white space", "\xE2\x80\x8B", "\xE2\x80\x8B"},
      {"placeholder alone", "${DB_PATH}", std::nullopt},
      {"placeholder inside", "/data/${USER}/Lirk.sqlite", std::nullopt},
      {"placeholder behind white space", "\xE3\x80\x80${X}", std::nullopt},
      {"dollar without brace kept", "/tmp/$x{y}", "/tmp/$x{y}"},
      {"brace before dollar kept", "/tmp/{$x}", "/tmp/{$x}"},
      {"invalid UTF-8 alone", "\xff", "\xff"},
      {"truncated sequence at the end", "a\xE3\x80", "a\xE3\x80"},
      {"truncated sequence at the start", "\xE3\x80", "\xE3\x80"},
      {"white space around invalid bytes", " \xC2 ", " \xC2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_path_from(c.value), c.want);
  }
}

}  // namespace
}  // namespace lirk_mcp
