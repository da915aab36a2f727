// The rule editor of the Filters page: one filter rule's name, conditions and
// action. The address pickers ask the mail system's address book through the
// server's picker slots (2 and 3).
#pragma once

#include <string>

#include "kvn/filter_blob.h"
#include "kvn/server_call_table.h"
#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

inline constexpr int kFilterPropertiesTemplate = 114;
inline constexpr int kIdRuleNameLabel = 1051;
inline constexpr int kIdRuleName = 1052;
inline constexpr int kIdConditionsGroup = 1053;
inline constexpr int kIdFromCheck = 1054;
inline constexpr int kIdFromText = 1055;
inline constexpr int kIdFromPick = 1056;
inline constexpr int kIdSendToCheck = 1057;
inline constexpr int kIdSendToText = 1058;
inline constexpr int kIdSendToPick = 1059;
inline constexpr int kIdSubjectCheck = 1060;
inline constexpr int kIdSubjectText = 1061;
inline constexpr int kIdBodyCheck = 1062;
inline constexpr int kIdBodyText = 1063;
inline constexpr int kIdRecipientCheck = 1064;
inline constexpr int kIdRecipientTo = 1065;
inline constexpr int kIdRecipientCc = 1066;
inline constexpr int kIdRecipientBcc = 1067;
inline constexpr int kIdImportanceCheck = 1068;
inline constexpr int kIdImportanceList = 1069;
inline constexpr int kIdMoodCheck = 1070;
inline constexpr int kIdMoodList = 1071;
inline constexpr int kIdForwardRule = 1072;
inline constexpr int kIdDoNotForwardRule = 1073;
inline constexpr int kIdSecondOption = 1074;
inline constexpr int kIdFirstOption = 1100;

using PickAddresses = int (*)(win::HWND parent, kvn::TextCallback cb, void* ctx);

// A list of addresses split at ";": blanks at the ends of each entry and
// empty entries dropped, joined with single ";".
[[nodiscard]] std::u16string normaliseAddressList(const std::u16string& text);

// Appends a picked address (ANSI text) to the edit control `context`,
// after a ";" when the edit is not empty. -1 for a null context or text.
int pickedAddressCallback(void* context, const char* address);

class FilterPropertiesDialog final : public ui::Dialog {
 public:
  // `rule` receives the edit when the user presses OK.
  FilterPropertiesDialog(ApplicationController& controller, FilterRule& rule, bool isNew,
                         PickAddresses pickFrom, PickAddresses pickSendTo);

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  void onOK() override;

 private:
  void enableDependents();
  void markChanged();
  void pick(PickAddresses slot, int editId);
  bool refuse(int textId, int controlId);

  ApplicationController& _controller;
  FilterRule& _rule;
  bool _isNew;
  PickAddresses _pickFrom;
  PickAddresses _pickSendTo;
  bool _changed = false;
  bool _initialising = false;
};

}  // namespace qvconfig
