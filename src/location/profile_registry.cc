/*
 * Decodes the profile registry JSON in one streaming pass: nlohmann's SAX parser calls
 * RegistryReader for each token, and the reader keeps a stack of Frames that says which container
 * it is in. next_slot turns the top frame into the Slot the incoming value must fill. Each event
 * then stores the value into registry_ or into the record_ being built, skips it, or records the
 * first fault with fail and returns false to stop the parser. Unknown members open Skipped frames
 * that swallow everything down to their matching close. decode_profile_registry runs the parse and
 * turns the reader's recorded fault, or a thrown exception, into the Result's error.
 */
#include "location/profile_registry.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace lirk_mcp::location {
namespace {

using Json = nlohmann::json;

// Where the next JSON value goes.
enum class Slot {
  // The top-level value, asked for while the stack is empty and nothing has finished yet.
  Registry,
  SchemaVersion,
  ActiveProfileId,
  Profiles,
  Record,
  RecordId,
  // The value of an unknown member or anything inside one; accepted whatever its type.
  Ignored,
  Excess,  // one value too many in an array-form record
  None,    // the registry value is complete; the reader refuses anything after it itself
};

// One open container. A Skipped frame stands for a whole unknown subtree and counts its depth
// instead of pushing a frame per level.
struct Frame {
  enum class Kind {
    RegistryObject,
    RegistryArray,
    ProfilesArray,
    RecordObject,
    RecordArray,
    Skipped
  };
  Kind kind;
  std::size_t count = 0;      // arrays: values started; Skipped: open containers
  Slot pending = Slot::None;  // objects: the member whose value comes next
  unsigned seen = 0;          // objects: one bit per known member already given
};

// Bits in Frame::seen. kIdBit can share the value 1 with kSchemaVersionBit because it is only
// tested in record frames.
constexpr unsigned kSchemaVersionBit = 1;
constexpr unsigned kActiveProfileIdBit = 2;
constexpr unsigned kProfilesBit = 4;
constexpr unsigned kIdBit = 1;

// Names the slot in error messages. Only None reaches the default, because Excess is reported
// before this is called and Ignored never fails.
const char* slot_name(Slot slot) {
  switch (slot) {
    case Slot::Registry:
      return "the profile registry";
    case Slot::SchemaVersion:
      return "\"schemaVersion\"";
    case Slot::ActiveProfileId:
      return "\"activeProfileId\"";
    case Slot::Profiles:
      return "\"profiles\"";
    case Slot::Record:
      return "a profile record";
    case Slot::RecordId:
      return "\"id\"";
    default:
      return "a value";
  }
}

// Pairs with slot_name to give the type the slot accepts. SchemaVersion says unsigned 64-bit
// because only number_unsigned and a non-negative number_integer fill it.
const char* slot_expectation(Slot slot) {
  switch (slot) {
    case Slot::Registry:
    case Slot::Record:
      return "an object or an array";
    case Slot::SchemaVersion:
      return "an unsigned 64-bit integer";
    case Slot::ActiveProfileId:
    case Slot::RecordId:
      return "a string";
    case Slot::Profiles:
      return "an array";
    default:
      return "nothing";
  }
}

// Builds the registry from the reader's events, refusing the first value that does not fit.
// Known members are checked wherever they appear; unknown members are skipped whole.
class RegistryReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Null, booleans and binary carry no registry data, so they pass only inside unknown members;
  // elsewhere scalar reports them as the wrong type.
  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(number_integer_t value) {
    if (skipping()) return true;
    const Slot slot = next_slot();
    // Only "-0" reaches here with a value that fits: the reader reports other
    // non-negative integers as unsigned.
    if (slot == Slot::SchemaVersion && value >= 0) {
      registry_.schema_version = static_cast<std::uint64_t>(value);
      return true;
    }
    // A negative value, or any integer that is not for schemaVersion, is accepted when Ignored and
    // otherwise reported, e.g. -1 for schemaVersion gives "found a negative integer".
    return accept_ignored(slot, "a negative integer");
  }
  bool number_unsigned(number_unsigned_t value) {
    if (skipping()) return true;
    const Slot slot = next_slot();
    if (slot == Slot::SchemaVersion) {
      registry_.schema_version = value;
      return true;
    }
    return accept_ignored(slot, "an integer");
  }
  // Floats never fill a slot. The raw text goes into the message, so 1.0 and 1e0 are reported as
  // written rather than as the converted double.
  bool number_float(number_float_t, const string_t& text) {
    if (skipping()) return true;
    return accept_ignored(next_slot(), ("the number " + text).c_str());
  }
  bool string(string_t& text) {
    if (skipping()) return true;
    const Slot slot = next_slot();
    if (slot == Slot::ActiveProfileId) {
      registry_.active_profile_id = std::move(text);
      return true;
    }
    if (slot == Slot::RecordId) {
      record_.id = std::move(text);
      return true;
    }
    return accept_ignored(slot, "a string");
  }
  bool binary(binary_t&) { return scalar("binary data"); }

  // Inside a skipped member only the depth is counted. Otherwise the slot decides which frame
  // opens, and an unknown member's object opens a Skipped frame at depth 1.
  bool start_object(std::size_t) {
    if (skipping()) return enter_skipped();
    const Slot slot = next_slot();
    switch (slot) {
      case Slot::Registry:
        return push(Frame::Kind::RegistryObject);
      case Slot::Record:
        return start_record(Frame::Kind::RecordObject);
      case Slot::Ignored:
        return push(Frame::Kind::Skipped, 1);
      default:
        return wrong_type(slot, "an object");
    }
  }

  // Maps the name to the slot its value fills and to the bit that catches repeats. Any other name
  // becomes Ignored with bit 0, so unknown names may repeat; a record object knows only "id".
  bool key(string_t& name) {
    if (skipping()) return true;
    Frame& object = stack_.back();
    Slot slot = Slot::Ignored;
    unsigned bit = 0;
    if (object.kind == Frame::Kind::RegistryObject) {
      if (name == "schemaVersion") slot = Slot::SchemaVersion, bit = kSchemaVersionBit;
      if (name == "activeProfileId") slot = Slot::ActiveProfileId, bit = kActiveProfileIdBit;
      if (name == "profiles") slot = Slot::Profiles, bit = kProfilesBit;
    } else if (name == "id") {
      slot = Slot::RecordId, bit = kIdBit;
    }
    if (bit != 0 && (object.seen & bit) != 0) return fail("duplicate member \"" + name + "\"");
    object.seen |= bit;
    // next_slot consumes pending with std::exchange, so each key governs exactly one value.
    object.pending = slot;
    return true;
  }

  // Required members are checked only at the close, so they may come in any order. The checks run
  // in a fixed order, so an object missing all three reports schemaVersion.
  bool end_object() {
    Frame& object = stack_.back();
    if (object.kind == Frame::Kind::Skipped) return end_skipped();
    if (object.kind == Frame::Kind::RegistryObject) {
      if ((object.seen & kSchemaVersionBit) == 0) return fail("missing member \"schemaVersion\"");
      if ((object.seen & kActiveProfileIdBit) == 0)
        return fail("missing member \"activeProfileId\"");
      if ((object.seen & kProfilesBit) == 0) return fail("missing member \"profiles\"");
      return pop();
    }
    if ((object.seen & kIdBit) == 0) return fail("missing member \"id\" in a profile record");
    // A record is appended only when it closes, so profiles keeps the order of the file.
    registry_.profiles.push_back(std::move(record_));
    return pop();
  }

  bool start_array(std::size_t) {
    if (skipping()) return enter_skipped();
    const Slot slot = next_slot();
    switch (slot) {
      case Slot::Registry:
        return push(Frame::Kind::RegistryArray);
      case Slot::Profiles:
        return push(Frame::Kind::ProfilesArray);
      case Slot::Record:
        return start_record(Frame::Kind::RecordArray);
      case Slot::Ignored:
        return push(Frame::Kind::Skipped, 1);
      default:
        return wrong_type(slot, "an array");
    }
  }

  bool end_array() {
    Frame& array = stack_.back();
    switch (array.kind) {
      case Frame::Kind::Skipped:
        return end_skipped();
      case Frame::Kind::RegistryArray:
        // count is the number of values started: [1,"x"] leaves 2 and fails here, while a fourth
        // value has already failed as Excess.
        if (array.count != 3) {
          return fail("invalid length " + std::to_string(array.count) +
                      ": a profile registry array holds 3 values");
        }
        return pop();
      case Frame::Kind::RecordArray:
        // A second value has already failed as Excess, so count here is 0 or 1 and the fixed "0"
        // in the message holds.
        if (array.count != 1) return fail("invalid length 0: a profile record array holds 1 value");
        registry_.profiles.push_back(std::move(record_));
        return pop();
      default:
        // ProfilesArray needs no length check; an empty list is valid.
        return pop();
    }
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    std::string_view text = error.what();
    if (text.starts_with('[')) {
      const std::size_t end = text.find("] ");
      // end + 2 drops the closing bracket and the space after it.
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return fail(std::string(text));
  }

  // The first fault, once the reader has stopped.
  std::optional<std::string>& error() { return error_; }
  // Rvalue-qualified so the registry is moved out once, after the parse.
  ProfileRegistry take() && { return std::move(registry_); }

 private:
  bool skipping() const { return !stack_.empty() && stack_.back().kind == Frame::Kind::Skipped; }

  Slot next_slot() {
    // Once the top-level value has closed, complete_ yields None, so no further value is accepted.
    if (stack_.empty()) return complete_ ? Slot::None : Slot::Registry;
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::Kind::RegistryObject:
      case Frame::Kind::RecordObject:
        return std::exchange(top.pending, Slot::None);
      case Frame::Kind::RegistryArray: {
        constexpr Slot kOrder[] = {Slot::SchemaVersion, Slot::ActiveProfileId, Slot::Profiles};
        // For [1,"x",[]] count goes 0, 1, 2 and yields schemaVersion, activeProfileId, profiles; a
        // fourth value gets Excess.
        return top.count < 3 ? kOrder[top.count++] : Slot::Excess;
      }
      case Frame::Kind::ProfilesArray:
        return Slot::Record;
      case Frame::Kind::RecordArray:
        // The first element is the id and anything after it is Excess. The increment happens
        // either way, so end_array sees how many values came.
        return top.count++ == 0 ? Slot::RecordId : Slot::Excess;
      case Frame::Kind::Skipped:
        return Slot::Ignored;
    }
    return Slot::None;
  }

  bool scalar(const char* found) {
    if (skipping()) return true;
    return accept_ignored(next_slot(), found);
  }

  bool accept_ignored(Slot slot, const char* found) {
    return slot == Slot::Ignored ? true : wrong_type(slot, found);
  }

  bool wrong_type(Slot slot, const char* found) {
    // Only the two fixed-length array frames produce Excess, so the current frame's kind picks the
    // message.
    if (slot == Slot::Excess) {
      return stack_.back().kind == Frame::Kind::RegistryArray
                 ? fail("invalid length: a profile registry array holds 3 values")
                 : fail("invalid length: a profile record array holds 1 value");
    }
    return fail(std::string("invalid type for ") + slot_name(slot) + ": expected " +
                slot_expectation(slot) + ", found " + found);
  }

  // record_ is reset before each record so nothing from the previous, moved-from record carries
  // over.
  bool start_record(Frame::Kind kind) {
    record_ = ProfileRecord{};
    return push(kind);
  }

  bool push(Frame::Kind kind, std::size_t count = 0) {
    stack_.push_back(Frame{kind, count});
    return true;
  }

  bool pop() {
    stack_.pop_back();
    // The registry's own frame is the only one at the bottom of the stack, so this marks the
    // top-level value as complete.
    if (stack_.empty()) complete_ = true;
    return true;
  }

  bool enter_skipped() {
    ++stack_.back().count;
    return true;
  }

  bool end_skipped() {
    if (--stack_.back().count == 0) stack_.pop_back();
    return true;
  }

  // Keeps only the first message, so later calls cannot replace it; returning false tells the
  // parser to stop.
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  ProfileRegistry registry_;
  ProfileRecord record_;
  std::vector<Frame> stack_;
  bool complete_ = false;
  std::optional<std::string> error_;
};

}  // namespace

Result<ProfileRegistry> decode_profile_registry(std::string_view json) {
  RegistryReader reader;
  bool parsed = false;
  try {
    // strict makes data after the value a parse error, and ignore_comments false makes comments
    // one too.
    parsed = Json::sax_parse(json, &reader, Json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // An exception thrown during the parse is returned as an Error carrying its message instead of
    // propagating.
    return Error(e.what());
  }
  if (!parsed || reader.error()) {
    // The fallback covers a parser that stopped without the reader recording a fault.
    return Error(reader.error().value_or("the profile registry could not be read"));
  }
  return std::move(reader).take();
}

}  // namespace lirk_mcp::location
