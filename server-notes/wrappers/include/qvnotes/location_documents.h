// Location documents of the local address book (view "Locations") and the
// current Notes user.
#pragma once

#include <string>
#include <vector>

#include "notes/global.h"

namespace ui {
class ComboBox;
}

namespace qvnotes {

// The Name of every Location document (response documents skipped), in view
// order. A failing Notes call ends the walk with what was found so far.
[[nodiscard]] std::vector<std::string> listLocationNames();
// Fills the combo box with listLocationNames and selects the current one.
void fillLocationCombo(ui::ComboBox& combo);
// Opens the address book and the current Location document; both stay open
// for the caller on success, nothing stays open otherwise.
bool openCurrentLocationNote(notes::DBHANDLE* db, notes::NOTEHANDLE* note);
// The item's text translated from LMBCS; false when absent.
bool getNoteItemText(notes::NOTEHANDLE note, const char* itemName, std::string* out);
// True when the current Location's LocationType is exactly "3".
bool isLocationTypeThree();
// The canonical user name of the current ID.
bool getCurrentUserName(std::string* out);
// The abbreviated form of a hierarchical name.
bool abbreviateName(const std::string& name, std::string* out);

}  // namespace qvnotes
