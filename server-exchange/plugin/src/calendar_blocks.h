// The calendar bulk load's blocks: at the first getNextCicalBlock of a load
// every event of the calendar is encoded into its own calendar-entry
// record, kept as its bytes; each call then hands out the next one. The
// blocks stay owned here and readable until the list is rebuilt (the host
// copies each one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "kvn/tree_encoder.h"
#include "qvexch/calendar_interface.h"

namespace qvexch {

// The text with a line feed after every carriage return (the reader keeps
// bodies with their line feeds removed).
[[nodiscard]] std::u16string expandLineBreaks(std::u16string_view text);

// The flags of the text encodings the handheld takes for calendar data
// (application-data item 9 of its capabilities; Windows-1252 alone without it).
[[nodiscard]] std::uint8_t calendarEncodingFlags(const kvn::DeviceCapabilities* caps);

// The record of the calendar's current event, or null when it has no
// reference id (or memory runs out).
[[nodiscard]] std::unique_ptr<kvn::TREE_ENCODER> encodeEvent(const MailServer::Calendar& calendar,
                                                             std::uint8_t encodingFlags);
// The deleted occurrences of the current event, then its repeat rule.
bool encodeEventRecurrence(kvn::TREE_ENCODER& encoder, const MailServer::Calendar& calendar);

// getNextCicalBlock's answer to a host that asked the walk to stop.
inline constexpr int kCalendarStopped = -1;

class CalendarBlockList {
 public:
  // 0 a block and more follow; 1 the last block; 2 no block (*block null,
  // *length 0): the calendar has none, the load is past its last block, or
  // no calendar was initialised. With *rebuild set (and a calendar to read)
  // the list is made afresh first and *rebuild cleared. kCalendarStopped
  // (no block) when the listener asked the walk to stop: the list is left
  // empty and *rebuild set, so that a later load reads the calendar anew.
  int getNextCicalBlock(MailServer::Calendar* calendar, bool* rebuild, std::uint8_t** block, int* length,
                        const kvn::DeviceCapabilities* caps, kvn::CalendarUploadListener* listener);

  [[nodiscard]] int blockCount() const { return _count; }

 private:
  // kCalendarMoreBlocks, kCalendarNoMoreEntries, or kCalendarStopped.
  int fillBlockList(MailServer::Calendar& calendar, const kvn::DeviceCapabilities* caps,
                    kvn::CalendarUploadListener* listener);

  // A record's bytes (null when they could not be had: the load ends there).
  struct Block {
    struct Free {
      void operator()(std::uint8_t* bytes) const noexcept { kvn::TREE_ENCODER::freeBuffer(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    int size = 0;
  };

  std::vector<Block> _blocks;
  std::size_t _cursor = 0;
  int _count = 0;
};

// The plug-in's one block list (the facade's bulk-load state).
CalendarBlockList& calendarBlocks();

}  // namespace qvexch
