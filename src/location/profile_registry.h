#pragma once
// The Lirk app's profile registry (profiles/registry.json): which profiles exist and which
// one is active. Decoding is strict about what the app writes and lenient about what it may
// add later. Never logs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lirk_mcp::location {

// One profile: {"id": "<uuid>"} or ["<uuid>"].
struct ProfileRecord {
  std::string id;  // as stored; a UUID in one of its text forms when the registry is sound
};

// The whole registry: {"schemaVersion": 1, "activeProfileId": "<uuid>", "profiles": [...]}
// or the same three values as a JSON array in that order.
struct ProfileRegistry {
  std::uint64_t schema_version = 0;
  std::string active_profile_id;  // as stored
  std::vector<ProfileRecord> profiles;
};

// Decodes the registry text. Every member is required and may appear only once; members it
// does not know are ignored, at any depth. "schemaVersion" must be an integer from 0 to
// 2^64 - 1 written without a fraction or exponent. Trailing data after the value, comments
// and invalid UTF-8 are refused. Fails with the reader's description of the first fault
// (the caller adds which file it was); judges nothing beyond the shape.
Result<ProfileRegistry> decode_profile_registry(std::string_view json);

}  // namespace lirk_mcp::location
