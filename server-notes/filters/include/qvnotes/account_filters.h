// The user's filter rules as the Account document keeps them: ten parallel
// text lists (one entry per rule, "~" for a field the rule lacks) and the
// ForwardToHandheldByDefault items, converted to and from the filter-set
// blob that the desktop program edits.
#pragma once

#include <cstdint>

#include "qvnotes/session_seams.h"

namespace qvnotes {

// The list items, in the order the reader reads them.
inline constexpr const char* kFilterListItems[] = {
    "FilterStatuses", "FilterNames",          "FilterFroms",       "FilterSendTos",    "FilterSubjects",
    "FilterBodies",   "FilterRecipientTypes", "FilterImportances", "FilterMoodStamps", "FilterActions"};
inline constexpr const char* kForwardByDefaultItem = "ForwardToHandheldByDefault";
inline constexpr const char* kForwardByDefaultFlagItem = "ForwardToHandheldByDefaultFlag";

class AccountFilterCodec final : public FilterCodec {
 public:
  // Builds the blob from the Account summary buffer. A rule the desktop
  // program would refuse is left out (and logged) so that the rest of the
  // set survives; a set that does not fit ends after its last complete
  // rule. True when every rule was converted.
  bool loadFilters(const void* summary, std::uint8_t* blob, std::uint32_t capacity,
                   std::uint32_t* length) override;
  // Writes the settings' blob into the open Account note: 0, or 17 when a
  // Notes item write fails (the caller then keeps the change pending).
  int saveFilters(const UserSettings& settings, notes::NOTEHANDLE accountNote) override;
};

// The process's codec, for the plug-in to install.
[[nodiscard]] AccountFilterCodec& accountFilterCodec();

}  // namespace qvnotes
