/*
 * Applies edits to a JSON state, described as change objects that name a place by JSON pointer.
 * "set" replaces or adds an object member, "append" pushes onto a list, and "dropFront" removes
 * the first items of a list. TrackedState applies each edit at once and keeps the change for
 * takeChanges to hand over. It also keeps an undo step, so revertTaken can roll back the batch
 * just taken, newest first. Only the batch returned by the latest takeChanges can be reverted.
 */
#include "StateChanges.h"

#include <iterator>
#include <stdexcept>

namespace qvhandheld {
namespace {

// The place a change names, when the state has it and it is of the kind the
// change needs (an object or a list).
json* place(json& state, const json::json_pointer& pointer, bool object) {
  // Null both when the place is missing and when it holds the wrong kind of value.
  if (!state.contains(pointer)) return nullptr;
  json& found = state.at(pointer);
  return (object ? found.is_object() : found.is_array()) ? &found : nullptr;
}

std::optional<std::string> apply(json& state, const json& change) {
  if (!change.is_object()) return "a change must be an object";
  const char* const kinds[] = {"set", "append", "dropFront"};
  const char* kind = nullptr;
  for (const char* k : kinds) {
    if (!change.contains(k)) continue;
    // A change must have exactly one of the three kinds; a second one is rejected by name.
    if (kind != nullptr) return std::string("a change has both \"") + kind + "\" and \"" + k + "\"";
    kind = k;
  }
  if (kind == nullptr) return "a change must have \"set\", \"append\" or \"dropFront\"";
  const json& where = change[kind];
  if (!where.is_string()) return std::string("\"") + kind + "\" must be a text";
  // A malformed pointer text throws here; applyChange turns that into an error message.
  const json::json_pointer pointer(where.get<std::string>());
  const std::string at = where.get<std::string>();

  if (std::string(kind) == "dropFront") {
    json* list = place(state, pointer, false);
    if (list == nullptr) return "no list at " + at;
    auto count = change.find("count");
    // The count may equal the list size and empty it: with 3 items, a count of 3 leaves [], while
    // a count of 4 is refused.
    if (count == change.end() || !count->is_number_unsigned() || count->get<std::uint64_t>() > list->size())
      return "\"count\" must be a whole number up to the " + std::to_string(list->size()) + " items at " + at;
    auto& items = list->get_ref<json::array_t&>();
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count->get<std::uint64_t>()));
    return std::nullopt;
  }
  auto value = change.find("value");
  if (value == change.end()) return std::string("a change \"") + kind + "\" must have a \"value\"";
  if (std::string(kind) == "append") {
    json* list = place(state, pointer, false);
    if (list == nullptr) return "no list at " + at;
    list->push_back(*value);
    return std::nullopt;
  }
  // The empty pointer names the whole state, which has no parent to hold it.
  if (pointer.empty()) return "\"set\" must name a member, not the whole state";
  // Only the parent must exist, as an object. "set" at "/device/model" adds model when it is
  // absent, but fails if /device is missing or is a list.
  json* object = place(state, pointer.parent_pointer(), true);
  if (object == nullptr) return "no object to hold " + at;
  (*object)[pointer.back()] = *value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> applyChange(json& state, const json& change) {
  try {
    return apply(state, change);
  } catch (const json::exception& error) {  // a pointer that is not one
    return std::string("a change names no place: ") + error.what();
  }
}

void TrackedState::change(json change, Undo undo) {
  // Only places that every accepted state has are changed: a failure here is
  // a fault of the handheld itself.
  if (auto wrong = applyChange(_state, change)) throw std::logic_error("handheld state change: " + *wrong);
  _changes.push_back(std::move(change));
  _undo.push_back(std::move(undo));
}

void TrackedState::set(const std::string& pointer, json value) {
  const json::json_pointer at(pointer);
  // Erase on revert when the member is new; Restore with a copy of the old value when it already
  // existed.
  Undo undo{Undo::Kind::Erase, at, nullptr};
  if (_state.contains(at)) {
    undo.kind = Undo::Kind::Restore;
    undo.value = _state.at(at);
  }
  change(json{{"set", pointer}, {"value", std::move(value)}}, std::move(undo));
}

void TrackedState::append(const std::string& pointer, json value) {
  change(json{{"append", pointer}, {"value", std::move(value)}},
         Undo{Undo::Kind::PopBack, json::json_pointer(pointer), nullptr});
}

void TrackedState::dropFront(const std::string& pointer, std::size_t count) {
  const json::json_pointer at(pointer);
  // Copies the items about to go, so the PushFront undo can put them back in their original order.
  json dropped = json::array();
  if (_state.contains(at) && _state.at(at).is_array()) {
    const json& list = _state.at(at);
    for (std::size_t i = 0; i < count && i < list.size(); ++i) dropped.push_back(list[i]);
  }
  change(json{{"dropFront", pointer}, {"count", count}}, Undo{Undo::Kind::PushFront, at, std::move(dropped)});
}

json TrackedState::takeChanges() {
  json taken = std::move(_changes);
  _changes = json::array();
  // Replaces any earlier taken batch, so only the latest one can be reverted.
  _undoTaken = std::move(_undo);
  _undo.clear();
  return taken;
}

void TrackedState::revertTaken() {
  // Undone newest first, so each step finds the state exactly as its change left it.
  for (auto undo = _undoTaken.rbegin(); undo != _undoTaken.rend(); ++undo) {
    switch (undo->kind) {
      case Undo::Kind::Restore:
        _state.at(undo->place) = std::move(undo->value);
        break;
      case Undo::Kind::Erase:
        _state.at(undo->place.parent_pointer()).erase(undo->place.back());
        break;
      case Undo::Kind::PopBack:
        _state.at(undo->place).get_ref<json::array_t&>().pop_back();
        break;
      case Undo::Kind::PushFront: {
        auto& items = _state.at(undo->place).get_ref<json::array_t&>();
        auto& dropped = undo->value.get_ref<json::array_t&>();
        items.insert(items.begin(), std::make_move_iterator(dropped.begin()),
                     std::make_move_iterator(dropped.end()));
        break;
      }
    }
  }
  _undoTaken.clear();
}

}  // namespace qvhandheld
