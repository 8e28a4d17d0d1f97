#pragma once
// The attendee list of a calendar event, as the app stores it in calendarEvent.attendees,
// turned into the names a conversation's detail shows. Pure text work: no database, no
// failure, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::store {

// The attendee names of a stored attendee list, in list order:
// - an array whose elements are objects with the optional string-or-null members email,
//   displayName and name (other members ignored, whatever they hold), or arrays of exactly
//   three such values in that order: each element gives its displayName, else its name, else
//   its email, skipping empty ones (an empty displayName still hides name); an element with
//   none of them gives nothing. A member given twice or of another type rejects the records;
// - else an array of strings, as it is;
// - else nothing.
std::vector<std::string> decode_attendees(std::string_view text);

}  // namespace lirk_mcp::store
