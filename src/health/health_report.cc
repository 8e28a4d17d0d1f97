/*
 * Builds health reports for an opened store or for one that could not be opened, and turns a
 * report into one compact JSON line. report() checks the schema status found at open before any
 * query, then runs a one-row listing inside the store's time budget. base_report() fills the
 * members every report shares, and failed() adds a code and sentence on top, so ok is set only
 * after a passing probe.
 */
#include "health/health_report.h"

#include <exception>

#include "base/json_writer.h"
#include "health/schema_messages.h"

namespace lirk_mcp::health {
namespace {

HealthReport base_report(std::string_view version, std::uint64_t tools) {
  HealthReport report;
  // schema is this reader's own version, not the database's, so every outcome reports the same
  // value.
  report.schema = std::to_string(store::kReaderSchemaVersion);
  report.tools = tools;
  report.version = std::string(version);
  return report;
}

HealthReport failed(std::string_view code, std::string_view message, std::string_view version,
                    std::uint64_t tools) {
  HealthReport report = base_report(version, tools);
  report.error = std::string(code);
  report.message = std::string(message);
  return report;
}

}  // namespace

std::string HealthReport::json_line() const {
  // A std::exception thrown while encoding, such as a failed allocation, gives the fixed
  // kEncodeFailedLine instead of leaving the caller with nothing to print.
  try {
    std::string line;
    JsonWriter json(line);
    json.begin_object();
    // Keys go out in the struct's member order; error and message appear only when set, so a
    // passing report starts at "ok".
    if (error) {
      json.key("error");
      json.string(*error);
    }
    if (message) {
      json.key("message");
      json.string(*message);
    }
    json.key("ok");
    json.boolean(ok);
    json.key("schema");
    json.string(schema);
    json.key("tools");
    json.unsigned_integer(tools);
    json.key("version");
    json.string(version);
    json.end_object();
    return line;
  } catch (const std::exception&) {
    return std::string(kEncodeFailedLine);
  }
}

HealthReport report(store::ReadStore& store, std::string_view version, std::uint64_t tools) {
  // A refused status returns here, before the probe, so a database this reader must not read is
  // never queried.
  if (const auto refusal = schema_refusal(store.schema_status())) {
    return failed(refusal->code, refusal->message, version, tools);
  }
  // The smallest read that proves the conversation tables can be queried, within the store's
  // time budget: a hostile database must not hang the check.
  if (!store.within_budget([&] { return store.list_conversations(1, std::nullopt); }).ok()) {
    return failed(kReadFailedCode, kReadFailedMessage, version, tools);
  }
  // Reached only when the schema is served and the probe succeeded within budget.
  HealthReport passed = base_report(version, tools);
  passed.ok = true;
  return passed;
}

HealthReport open_failure(std::string_view version, std::uint64_t tools) {
  return failed(kOpenFailedCode, kOpenFailedMessage, version, tools);
}

}  // namespace lirk_mcp::health
