// The changes a request makes to the handheld's state, recorded as they are
// made, so that the journal can keep just those (writing the whole state after
// every request would cost its whole size) and replay them after a restart.
// A change is a JSON object naming its place with a JSON pointer:
//
//   {"set": "/device/connects", "value": 3}    a member of an object, added or replaced
//   {"append": "/calendar", "value": {...}}    an item at the end of a list
//   {"dropFront": "/requests", "count": 1}     the first items of a list removed
//
// The state changes only through `applyChange`, both when a request is served
// and when the journal is replayed, so the two cannot differ.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qvhandheld {

using nlohmann::json;

// Applies one change; the reason when it is not a change or does not fit the
// state (the state is then as it was).
[[nodiscard]] std::optional<std::string> applyChange(json& state, const json& change);

// A state whose every change is recorded.
class TrackedState {
 public:
  explicit TrackedState(json state) : _state(std::move(state)) {}

  [[nodiscard]] const json& get() const { return _state; }

  // The places must exist (an object for `set`, a list for the others): the
  // handheld changes only places that a state it accepted has.
  void set(const std::string& pointer, json value);
  void append(const std::string& pointer, json value);
  void dropFront(const std::string& pointer, std::size_t count);

  // The changes recorded since the last call, oldest first.
  [[nodiscard]] json takeChanges();
  // Undoes the changes the last takeChanges returned (those that could not
  // be kept), so that the state is again what was kept before them.
  void revertTaken();

 private:
  // How to take one change back: the value a member had (or that it had
  // none), an item appended, the items dropped from the front of a list.
  struct Undo {
    enum class Kind { Restore, Erase, PopBack, PushFront } kind;
    json::json_pointer place;  // the member, or the list
    json value;                // the old value, or the items dropped
  };

  void change(json change, Undo undo);

  json _state;
  json _changes = json::array();
  std::vector<Undo> _undo;       // of the changes not yet taken
  std::vector<Undo> _undoTaken;  // of the changes last taken
};

}  // namespace qvhandheld
