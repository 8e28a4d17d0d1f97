/*
 * Turns one line of text into a typed JSON-RPC message and writes messages back as JSON text.
 * decode_line skips one leading byte-order mark, parse_json refuses over-deep nesting before the
 * JSON reader runs, and classify sorts the object into request, response, notification or error.
 * For requests and notifications the method is looked up in the tables and its params checked, so
 * a known method with ill-shaped params becomes the Generic kind instead of an error. Objects that
 * fit no kind either pass the compatibility rule and are ignored, or end as a parse failure.
 * held_bytes estimates what a decoded message keeps in memory.
 */
#include "mcp/wire_message.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/json_value.h"
#include "base/text.h"

namespace lirk_mcp::mcp {
namespace {

using nlohmann::json;

// Used only when the text parsed as JSON but neither classify nor the compatibility rule accepted
// it.
constexpr std::string_view kNoKindError = "data did not match any JSON-RPC message kind";
// Only compared as a prefix; decode_line removes at most one occurrence.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One table per message type. `kind` is set for the methods that decode to a kind of their
// own; `mcp` marks the names that the compatibility rule treats as MCP, whatever this server
// answers (the task methods are not among them, and the client-side requests have no kind).
struct RequestMethod {
  // Compared exactly, so case and trailing spaces matter.
  std::string_view name;
  // Empty for roots/list and sampling/createMessage, which request_kind then always reports as
  // Generic.
  std::optional<RequestKind> kind;
  // Read only by ignore_rule: a name listed here with false, sent without an id, is ignored rather
  // than answered.
  bool mcp;
};

constexpr std::array<RequestMethod, 19> kRequestMethods = {{
    {"ping", RequestKind::Ping, true},
    {"initialize", RequestKind::Initialize, true},
    {"completion/complete", RequestKind::Complete, true},
    {"logging/setLevel", RequestKind::SetLevel, true},
    {"prompts/get", RequestKind::GetPrompt, true},
    {"prompts/list", RequestKind::ListPrompts, true},
    {"resources/list", RequestKind::ListResources, true},
    {"resources/templates/list", RequestKind::ListResourceTemplates, true},
    {"resources/read", RequestKind::ReadResource, true},
    {"resources/subscribe", RequestKind::Subscribe, true},
    {"resources/unsubscribe", RequestKind::Unsubscribe, true},
    {"tools/call", RequestKind::CallTool, true},
    {"tools/list", RequestKind::ListTools, true},
    {"tasks/get", RequestKind::GetTask, false},
    {"tasks/list", RequestKind::ListTasks, false},
    {"tasks/result", RequestKind::GetTaskResult, false},
    {"tasks/cancel", RequestKind::CancelTask, false},
    {"roots/list", std::nullopt, true},
    {"sampling/createMessage", std::nullopt, true},
}};

// Every standard notification; all of them count as MCP for the compatibility rule.
struct NotificationMethod {
  std::string_view name;
  // Empty for notifications decoded no further; notification_kind gives them Generic, yet
  // ignore_rule still counts them as standard.
  std::optional<NotificationKind> kind;
};

constexpr std::array<NotificationMethod, 9> kNotificationMethods = {{
    {"notifications/cancelled", NotificationKind::Cancelled},
    {"notifications/progress", NotificationKind::Progress},
    {"notifications/initialized", NotificationKind::Initialized},
    {"notifications/roots/list_changed", NotificationKind::RootsListChanged},
    {"notifications/message", std::nullopt},
    {"notifications/prompts/list_changed", std::nullopt},
    {"notifications/resources/list_changed", std::nullopt},
    {"notifications/resources/updated", std::nullopt},
    {"notifications/tools/list_changed", std::nullopt},
}};

// Linear scan by exact name; the pointer returned points into a static table, so it stays valid,
// and nullptr means the name is not listed.
template <typename Entry, std::size_t N>
const Entry* find_method(const std::array<Entry, N>& table, std::string_view name) {
  const auto found =
      std::find_if(table.begin(), table.end(), [name](const Entry& e) { return e.name == name; });
  return found == table.end() ? nullptr : &*found;
}

// Matched case-sensitively, so a level of "Info" makes a logging/setLevel request Generic.
constexpr std::array<std::string_view, 8> kLoggingLevels = {
    "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Member look-up on an object: nullptr when absent.
const json* member(const json& object, std::string_view name) {
  // Every caller has already made sure `object` is a JSON object.
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool is_string_member(const json& object, std::string_view name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string();
}

bool is_object_member(const json& object, std::string_view name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_object();
}

// An optional member: absent and null both mean "not given".
template <typename Fits>
bool optional_member_fits(const json& object, std::string_view name, Fits fits) {
  // Example: {"cursor": null} passes as if cursor were absent, while {"cursor": 5} fails.
  const json* value = member(object, name);
  return value == nullptr || value->is_null() || fits(*value);
}

// An empty object counts as a map, since all_of over no members is true.
bool is_string_map(const json& value) {
  return value.is_object() &&
         std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

// Every params object may carry a `_meta` object.
bool meta_fits(const json& params) {
  return optional_member_fits(params, "_meta", [](const json& v) { return v.is_object(); });
}

// Params that may be left out: absent, or an object with an optional `_meta`.
bool optional_params_fit(const std::optional<json>& params) {
  // Params present as an array or a string fail; null never gets here, as take_params turns it
  // into absent.
  return !params || (params->is_object() && meta_fits(*params));
}

// Example: {"cursor": "abc"} fits and {"cursor": 1} does not.
bool paginated_params_fit(const std::optional<json>& params) {
  return optional_params_fit(params) &&
         (!params ||
          optional_member_fits(*params, "cursor", [](const json& v) { return v.is_string(); }));
}

// Params that must be there: an object with an optional `_meta` and whatever `fits` asks.
template <typename Fits>
bool required_params_fit(const std::optional<json>& params, Fits fits) {
  // The checks short-circuit in this order, so `fits` may assume an object.
  return params && params->is_object() && meta_fits(*params) && fits(*params);
}

// Only the prompt and resource reference types are known; any other type string fails the whole
// completion request.
bool completion_reference_fits(const json& ref) {
  if (!ref.is_object()) return false;
  const json* type = member(ref, "type");
  if (type == nullptr || !type->is_string()) return false;
  if (*type == "ref/prompt") return is_string_member(ref, "name");
  if (*type == "ref/resource") return is_string_member(ref, "uri");
  return false;
}

// Decides whether params have the shape the kind's handling expects; false makes request_kind fall
// back to Generic rather than refuse the message.
bool params_fit(RequestKind kind, const std::optional<json>& params) {
  switch (kind) {
    case RequestKind::Ping:
      return optional_params_fit(params);
    case RequestKind::Initialize:
      return required_params_fit(params, [](const json& p) {
        // clientInfo must be an object with string name and version; protocolVersion is only
        // checked to be a string.
        const json* client = member(p, "clientInfo");
        return is_string_member(p, "protocolVersion") && is_object_member(p, "capabilities") &&
               client != nullptr && client->is_object() && is_string_member(*client, "name") &&
               is_string_member(*client, "version");
      });
    case RequestKind::Complete:
      return required_params_fit(params, [](const json& p) {
        const json* ref = member(p, "ref");
        const json* argument = member(p, "argument");
        return ref != nullptr && completion_reference_fits(*ref) && argument != nullptr &&
               argument->is_object() && is_string_member(*argument, "name") &&
               is_string_member(*argument, "value") &&
               optional_member_fits(p, "context", [](const json& context) {
                 return context.is_object() &&
                        optional_member_fits(context, "arguments", is_string_map);
               });
      });
    case RequestKind::SetLevel:
      return required_params_fit(params, [](const json& p) {
        const json* level = member(p, "level");
        // get_ref is reached only after is_string succeeded, thanks to the short-circuit.
        return level != nullptr && level->is_string() &&
               contains(kLoggingLevels, level->get_ref<const std::string&>());
      });
    case RequestKind::GetPrompt:
      return required_params_fit(params, [](const json& p) {
        return is_string_member(p, "name") && optional_member_fits(p, "arguments", is_string_map);
      });
    case RequestKind::ListPrompts:
    case RequestKind::ListResources:
    case RequestKind::ListResourceTemplates:
    case RequestKind::ListTools:
    case RequestKind::ListTasks:
      return paginated_params_fit(params);
    case RequestKind::ReadResource:
    case RequestKind::Subscribe:
    case RequestKind::Unsubscribe:
      return required_params_fit(params, [](const json& p) { return is_string_member(p, "uri"); });
    case RequestKind::CallTool:
      return required_params_fit(params, [](const json& p) {
        // arguments and task may be absent or null; if given they must be objects, so arguments as
        // an array makes the call Generic.
        const auto is_object = [](const json& v) { return v.is_object(); };
        return is_string_member(p, "name") && optional_member_fits(p, "arguments", is_object) &&
               optional_member_fits(p, "task", is_object);
      });
    case RequestKind::GetTask:
    case RequestKind::GetTaskResult:
    case RequestKind::CancelTask:
      return required_params_fit(params,
                                 [](const json& p) { return is_string_member(p, "taskId"); });
    // Generic has no table entry, so request_kind never passes it here.
    case RequestKind::Generic:
      return true;
  }
  // Reached only when `kind` holds a value outside the listed enumerators.
  return false;
}

// A string, or an integer that fits MessageId: 1.5, true or an unsigned above the int64 maximum
// fail.
bool is_progress_token(const json& value) {
  return value.is_string() || message_id_from_json(value).has_value();
}

bool notification_params_fit(NotificationKind kind, const std::optional<json>& params) {
  switch (kind) {
    case NotificationKind::Cancelled:
      return required_params_fit(params, [](const json& p) {
        // requestId must convert to a MessageId, so a request id of 1.5 or null makes the
        // notification Generic.
        const json* request_id = member(p, "requestId");
        return request_id != nullptr && message_id_from_json(*request_id).has_value() &&
               optional_member_fits(p, "reason", [](const json& v) { return v.is_string(); });
      });
    case NotificationKind::Progress:
      return required_params_fit(params, [](const json& p) {
        const json* token = member(p, "progressToken");
        const json* progress = member(p, "progress");
        const auto is_number = [](const json& v) { return v.is_number(); };
        // progress and total may be any JSON number, fractions included, e.g. progress 0.5 with
        // total 1.
        return token != nullptr && is_progress_token(*token) && progress != nullptr &&
               progress->is_number() && optional_member_fits(p, "total", is_number) &&
               optional_member_fits(p, "message", [](const json& v) { return v.is_string(); });
      });
    case NotificationKind::Initialized:
    case NotificationKind::RootsListChanged:
      return optional_params_fit(params);
    case NotificationKind::Generic:
      return true;
  }
  return false;
}

// Unknown names, names without a kind and known names with ill-shaped params all give Generic.
RequestKind request_kind(std::string_view method, const std::optional<json>& params) {
  const RequestMethod* known = find_method(kRequestMethods, method);
  if (known == nullptr || !known->kind || !params_fit(*known->kind, params)) {
    return RequestKind::Generic;
  }
  return *known->kind;
}

NotificationKind notification_kind(std::string_view method, const std::optional<json>& params) {
  const NotificationMethod* known = find_method(kNotificationMethods, method);
  if (known == nullptr || !known->kind || !notification_params_fit(*known->kind, params)) {
    return NotificationKind::Generic;
  }
  return *known->kind;
}

// Moves `params` out of a message object; null counts as absent.
std::optional<json> take_params(json& object) {
  // The moved-out member stays in `object`; nothing reads params from it afterwards.
  const auto found = object.find("params");
  if (found == object.end() || found->is_null()) return std::nullopt;
  return std::move(*found);
}

// Results and error data are kept as serialized text, so encode_message writes a result back with
// raw() instead of walking a tree again.
std::string encode_generic(const json& value) {
  std::string out;
  JsonWriter writer(out);
  write_json_value(writer, value);
  return out;
}

std::optional<ErrorObject> error_object_from_json(json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* code = member(value, "code");
  const json* message = member(value, "message");
  if (code == nullptr || message == nullptr || !message->is_string()) return std::nullopt;
  std::int64_t code_value = 0;
  // The reader stores non-negative integers as unsigned, so a code of 5 takes the second branch
  // and -32601 the first; a fraction such as 1.5 or a string code fails.
  if (code->is_number_integer() && !code->is_number_unsigned()) {
    code_value = code->get<std::int64_t>();
  } else if (code->is_number_unsigned() &&
             code->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    code_value = static_cast<std::int64_t>(code->get<std::uint64_t>());
  } else {
    return std::nullopt;
  }
  // Only a signed value can be out of range here, e.g. -2147483649.
  if (code_value < std::numeric_limits<std::int32_t>::min() ||
      code_value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  ErrorObject error{static_cast<std::int32_t>(code_value), message->get<std::string>(), {}};
  const auto data = value.find("data");
  // data: null counts as absent.
  if (data != value.end() && !data->is_null()) error.data = encode_generic(*data);
  return error;
}

// The kinds in their order: request, response, notification, error. Nothing when the object
// fits none of them.
std::optional<WireMessage> classify(json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* version = member(value, "jsonrpc");
  // Exactly the string "2.0": "2.00" or the number 2 fail.
  if (version == nullptr || !version->is_string() || *version != "2.0") return std::nullopt;

  std::optional<MessageId> id;
  bool has_id = false;
  // has_id records that the member exists even when it does not convert, e.g. null or 1.5, which
  // leaves `id` empty.
  if (const json* id_value = member(value, "id")) {
    has_id = true;
    id = message_id_from_json(*id_value);
  }
  const json* method = member(value, "method");
  const bool has_method = method != nullptr && method->is_string();

  // A convertible id with a string method is a request, whatever result or error members it also
  // carries.
  if (id && has_method) {
    RequestMessage request;
    request.id = std::move(*id);
    request.method = method->get<std::string>();
    request.params = take_params(value);
    request.kind = request_kind(request.method, request.params);
    return request;
  }
  if (id) {
    // result: null still makes a response, encoded as null.
    if (const auto result = value.find("result"); result != value.end()) {
      return ResponseMessage{std::move(*id), encode_generic(*result)};
    }
  }
  // A string method without a convertible id is a notification, even when an id member such as
  // null or 1.5 is present; so any object with "2.0" and a string method gets a kind here.
  if (has_method) {
    NotificationMessage notification;
    notification.method = method->get<std::string>();
    notification.params = take_params(value);
    notification.kind = notification_kind(notification.method, notification.params);
    return notification;
  }
  if (const auto error = value.find("error"); error != value.end()) {
    const json* id_value = member(value, "id");
    // An id that is absent or null gives an error with no id; one present but not convertible,
    // e.g. 1.5, refuses the whole object.
    const bool id_absent = !has_id || id_value->is_null();
    if (!id_absent && !id) return std::nullopt;
    std::optional<ErrorObject> body = error_object_from_json(*error);
    if (!body) return std::nullopt;
    return ErrorMessage{id_absent ? std::nullopt : std::move(id), std::move(*body)};
  }
  // Example: {"jsonrpc": "2.0", "id": 1} with neither result, method nor error.
  return std::nullopt;
}

// The compatibility rule for a JSON object with a string `method` that fits no kind: some
// non-MCP traffic is dropped instead of being answered with a parse error.
std::optional<IgnoredLine> ignore_rule(const json& value) {
  // Since classify gives a kind to every object with jsonrpc "2.0" and a string method, this rule
  // only sees ones whose jsonrpc member is missing or wrong.
  if (!value.is_object()) return std::nullopt;
  const json* method = member(value, "method");
  if (method == nullptr || !method->is_string()) return std::nullopt;
  const std::string& name = method->get_ref<const std::string&>();
  const bool standard_notification = find_method(kNotificationMethods, name) != nullptr;
  // Any id member counts here, null included: {"method": "notifications/custom", "id": 1} is
  // ignored, {"method": "notifications/progress", "id": 1} is not.
  if (member(value, "id") != nullptr) {
    if (name.starts_with("notifications/") && !standard_notification) {
      return IgnoredLine{false, name};
    }
    return std::nullopt;
  }
  const RequestMethod* request = find_method(kRequestMethods, name);
  // Without an id: {"method": "tasks/get"} or an unlisted name is ignored, while {"method":
  // "tools/list"} or a standard notification falls through to a parse failure.
  if ((request != nullptr && request->mcp) || standard_notification) return std::nullopt;
  return IgnoredLine{true, name};
}

// Counts brackets only outside strings, tracking backslash escapes so that "a\"[" stays one
// string; a closing bracket at depth 0 is skipped, leaving syntax errors to the JSON reader.
std::optional<std::string> nesting_error(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNestingDepth) {
        return "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels";
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<json> parse_json(std::string_view text) {
  // The depth check runs first so the reader never builds a tree deeper than kMaxNestingDepth
  // levels.
  if (std::optional<std::string> error = nesting_error(text)) return Error(std::move(*error));
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Reader exceptions become an Error holding the reader's message, which decode_line passes on
    // as the parse failure text.
    return Error(e.what());
  }
}

namespace {

// What one JSON value holds, its children included. Nesting is at most kMaxNestingDepth
// levels deep (the reader refuses more), so the recursion stays shallow.
std::size_t json_bytes(const json& value) {
  // The node of a map entry: the tree's links and colour, and the key.
  constexpr std::size_t kMemberOverhead = 4 * sizeof(void*) + sizeof(std::string);
  // Every value counts its own node; strings, binaries, arrays and objects add their containers by
  // capacity, so the total estimates held memory rather than content length.
  std::size_t total = sizeof(json);
  switch (value.type()) {
    case json::value_t::string:
      total += sizeof(std::string) + value.get_ref<const std::string&>().capacity();
      break;
    case json::value_t::binary:
      total += sizeof(json::binary_t) + value.get_binary().capacity();
      break;
    case json::value_t::array: {
      const auto& elements = value.get_ref<const json::array_t&>();
      // Room the vector keeps beyond its elements, which count themselves.
      total += sizeof(json::array_t) + (elements.capacity() - elements.size()) * sizeof(json);
      for (const json& element : elements) total += json_bytes(element);
      break;
    }
    case json::value_t::object:
      total += sizeof(json::object_t);
      for (const auto& [key, member_value] : value.get_ref<const json::object_t&>()) {
        total += kMemberOverhead + key.capacity() + json_bytes(member_value);
      }
      break;
    default:
      break;
  }
  return total;
}

std::size_t optional_json_bytes(const std::optional<json>& value) {
  return value ? json_bytes(*value) : 0;
}

std::size_t id_bytes(const MessageId& id) {
  const auto* text = std::get_if<std::string>(&id);
  // A string id adds its capacity; an integer id adds nothing beyond sizeof(WireMessage).
  return text ? text->capacity() : 0;
}

}  // namespace

std::size_t held_bytes(const WireMessage& message) {
  // sizeof(WireMessage) covers the variant itself; each branch adds only what its members hold
  // beyond it.
  std::size_t total = sizeof(WireMessage);
  if (const auto* request = std::get_if<RequestMessage>(&message)) {
    total +=
        id_bytes(request->id) + request->method.capacity() + optional_json_bytes(request->params);
  } else if (const auto* response = std::get_if<ResponseMessage>(&message)) {
    total += id_bytes(response->id) + response->result.capacity();
  } else if (const auto* notification = std::get_if<NotificationMessage>(&message)) {
    total += notification->method.capacity() + optional_json_bytes(notification->params);
  } else if (const auto* error = std::get_if<ErrorMessage>(&message)) {
    total += (error->id ? id_bytes(*error->id) : 0) + error->error.message.capacity() +
             (error->error.data ? error->error.data->capacity() : 0);
  }
  return total;
}

std::optional<MessageId> message_id_from_json(const json& value) {
  // Fractions, booleans, null, arrays and objects give nothing.
  switch (value.type()) {
    case json::value_t::string:
      return MessageId(value.get<std::string>());
    case json::value_t::number_integer:
      return MessageId(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto unsigned_value = value.get<std::uint64_t>();
      // Example: 9223372036854775808 is one above the int64 maximum and gives nothing, while
      // 9223372036854775807 converts.
      if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return MessageId(static_cast<std::int64_t>(unsigned_value));
    }
    default:
      return std::nullopt;
  }
}

LineOutcome decode_line(std::string_view line) {
  std::string_view text = line;
  // The size check keeps remove_prefix within the text.
  if (text.size() > 2 && text.starts_with(kByteOrderMark)) text.remove_prefix(3);

  // Only one mark is skipped. The JSON reader would skip a second one too, but after the first
  // it is a byte that no JSON value starts with.
  if (text.starts_with(kByteOrderMark)) {
    return ParseFailure{"syntax error at line 1, column 1: unexpected byte-order mark"};
  }
  Result<json> parsed = parse_json(text);
  // Text that is not JSON fails with the reader's message; only JSON that fits no kind gets
  // kNoKindError.
  if (!parsed) return ParseFailure{parsed.error().message()};
  if (std::optional<WireMessage> message = classify(*parsed)) return std::move(*message);
  // Bytes that are not UTF-8 never reach the compatibility rule (the JSON reader refuses
  // them, so this is only a guard).
  if (!is_valid_utf8(text)) return ParseFailure{std::string(kNoKindError)};
  // Reached only for JSON whose jsonrpc member is missing or wrong, see classify.
  if (std::optional<IgnoredLine> ignored = ignore_rule(*parsed)) return std::move(*ignored);
  return ParseFailure{std::string(kNoKindError)};
}

void write_message_id(JsonWriter& writer, const MessageId& id) {
  // An id read from a string is written back as a string, so "1" and 1 stay distinct.
  if (const auto* number = std::get_if<std::int64_t>(&id)) {
    writer.integer(*number);
  } else {
    writer.string(std::get<std::string>(id));
  }
}

// The id as JSON text: a string id comes back quoted.
std::string render_message_id(const MessageId& id) {
  std::string out;
  JsonWriter writer(out);
  write_message_id(writer, id);
  return out;
}

// Writes jsonrpc first, then the members of the message's kind; params are left out when absent,
// so params: null read by decode_line is not written back.
std::string encode_message(const WireMessage& message) {
  std::string out;
  // A response carries its result as it is: size the line once, with room for the line feed
  // that the transport adds, instead of growing a copy of a large result step by step.
  if (const auto* response = std::get_if<ResponseMessage>(&message)) {
    // The 64 spare bytes hold the envelope and the line feed; a longer id just makes the string
    // grow.
    out.reserve(response->result.size() + 64);
  }
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("jsonrpc");
  writer.string("2.0");
  std::visit(
      [&writer](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, RequestMessage>) {
          writer.key("id");
          write_message_id(writer, m.id);
          writer.key("method");
          writer.string(m.method);
          if (m.params) {
            writer.key("params");
            write_json_value(writer, *m.params);
          }
        } else if constexpr (std::is_same_v<T, ResponseMessage>) {
          writer.key("id");
          write_message_id(writer, m.id);
          writer.key("result");
          writer.raw(m.result);
        } else if constexpr (std::is_same_v<T, NotificationMessage>) {
          writer.key("method");
          writer.string(m.method);
          if (m.params) {
            writer.key("params");
            write_json_value(writer, *m.params);
          }
        } else {
          // An error whose id was absent or null on input goes out with no id member at all.
          if (m.id) {
            writer.key("id");
            write_message_id(writer, *m.id);
          }
          writer.key("error");
          write_json(writer, m.error);
        }
      },
      message);
  writer.end_object();
  return out;
}

}  // namespace lirk_mcp::mcp
