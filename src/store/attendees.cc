// The attendee decoder: a strict reader for the app's attendee records, with a plain list of
// names as the fallback form.

#include "store/attendees.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace lirk_mcp::store {
namespace {

// One element of a calendar event's attendee list.
struct Attendee {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> name;
};

// Reads an attendee list strictly: an array whose elements are objects with the optional
// string-or-null members email, displayName and name (other members ignored, whatever they
// hold), or arrays of exactly three such values in that order. A member given twice or of
// another type rejects the whole text.
class AttendeeReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Attendee> attendees;

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t) override { return other_value(); }
  bool number_unsigned(number_unsigned_t) override { return other_value(); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t&) override { return other_value(); }

  bool start_object(std::size_t) override {
    if (ignored_depth_ > 0 || member_ == Member::Ignored) return enter_ignored();
    if (state_ != State::InList) return false;
    state_ = State::InObject;
    attendees.emplace_back();
    seen_ = {};
    return true;
  }
  bool key(string_t& name) override {
    if (ignored_depth_ > 0) return true;
    if (name == "email") return expect_member(Member::Email);
    if (name == "displayName") return expect_member(Member::DisplayName);
    if (name == "name") return expect_member(Member::Name);
    member_ = Member::Ignored;
    return true;
  }
  bool end_object() override {
    if (ignored_depth_ > 0) return leave_ignored();
    state_ = State::InList;
    return true;
  }

  bool start_array(std::size_t) override {
    if (ignored_depth_ > 0 || member_ == Member::Ignored) return enter_ignored();
    if (state_ == State::Start) {
      state_ = State::InList;
      return true;
    }
    if (state_ != State::InList) return false;
    state_ = State::InTriple;
    triple_count_ = 0;
    attendees.emplace_back();
    return true;
  }
  bool end_array() override {
    if (ignored_depth_ > 0) return leave_ignored();
    if (state_ == State::InTriple) {
      if (triple_count_ != 3) return false;
      state_ = State::InList;
      return true;
    }
    state_ = State::Done;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool finished() const { return state_ == State::Done; }

 private:
  enum class State { Start, InList, InObject, InTriple, Done };
  enum class Member { None, Email, DisplayName, Name, Ignored };
  struct Seen {
    bool email = false;
    bool display_name = false;
    bool name = false;
  };

  bool expect_member(Member member) {
    bool& seen = member == Member::Email         ? seen_.email
                 : member == Member::DisplayName ? seen_.display_name
                                                 : seen_.name;
    if (seen) return false;  // a member given twice
    seen = true;
    member_ = member;
    return true;
  }

  // A string or null where a value is expected.
  bool scalar(std::optional<std::string> value) {
    if (ignored_depth_ > 0) return true;
    if (member_ == Member::Ignored) {
      member_ = Member::None;
      return true;
    }
    if (state_ == State::InObject && member_ != Member::None) {
      slot(member_) = std::move(value);
      member_ = Member::None;
      return true;
    }
    if (state_ == State::InTriple && triple_count_ < 3) {
      const Member order[] = {Member::Email, Member::DisplayName, Member::Name};
      slot(order[triple_count_++]) = std::move(value);
      return true;
    }
    return false;
  }

  // A number, boolean or binary value: only allowed as the value of an ignored member.
  bool other_value() {
    if (ignored_depth_ > 0) return true;
    if (member_ == Member::Ignored) {
      member_ = Member::None;
      return true;
    }
    return false;
  }

  bool enter_ignored() {
    ++ignored_depth_;
    return true;
  }
  bool leave_ignored() {
    if (--ignored_depth_ == 0) member_ = Member::None;
    return true;
  }

  std::optional<std::string>& slot(Member member) {
    Attendee& attendee = attendees.back();
    if (member == Member::Email) return attendee.email;
    if (member == Member::DisplayName) return attendee.display_name;
    return attendee.name;
  }

  State state_ = State::Start;
  Member member_ = Member::None;
  Seen seen_;
  int triple_count_ = 0;
  int ignored_depth_ = 0;
};

std::optional<std::vector<Attendee>> parse_attendee_records(std::string_view text) {
  AttendeeReader reader;
  try {
    if (!nlohmann::json::sax_parse(text, &reader) || !reader.finished()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(reader.attendees);
}

std::optional<std::vector<std::string>> parse_string_list(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(value.size());
  for (const nlohmann::json& element : value) {
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get_ref<const std::string&>());
  }
  return names;
}

}  // namespace

std::vector<std::string> decode_attendees(std::string_view text) {
  if (std::optional<std::vector<Attendee>> attendees = parse_attendee_records(text)) {
    std::vector<std::string> names;
    for (Attendee& attendee : *attendees) {
      // An empty displayName still hides name; then the e-mail address is the fallback.
      std::optional<std::string>& candidate =
          attendee.display_name ? attendee.display_name : attendee.name;
      if (candidate && !candidate->empty()) {
        names.push_back(std::move(*candidate));
      } else if (attendee.email && !attendee.email->empty()) {
        names.push_back(std::move(*attendee.email));
      }
    }
    return names;
  }
  if (std::optional<std::vector<std::string>> names = parse_string_list(text)) {
    return std::move(*names);
  }
  return {};
}

}  // namespace lirk_mcp::store
