/*
 * Edits one filter rule in a modal dialog. onInitDialog copies the rule into the controls, or
 * blanks them for a new rule, with _initialising set so that change notifications raised while
 * filling do not count, and it leaves OK disabled. onCommand keeps dependent controls enabled to
 * match their check boxes and enables OK on the first real change. The two pick buttons ask a
 * controller slot to fill the From or Send-to edit through pickedAddressCallback. onOK validates
 * the controls and writes the result into _rule only when FilterRule::set accepts it.
 */
#include "dialogs/filter_properties_dialog.h"

#include <cstring>

#include "controllers/application_controller.h"
#include "kvn/text_convert.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }
// Rejects C0 control units below 0x20 and the range 0x7F..0x9F (DEL and the C1 controls); other
// units, surrogates included, pass.
bool isPrintableUnit(char16_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

// Only spaces and tabs are trimmed; other whitespace such as line breaks stays.
std::u16string trimBlanks(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// One text condition's controls: its check box, its edit and, for the two address conditions, the
// pick button. The rows must stay in the same order as the texts array in onInitDialog.
struct ConditionText {
  int check;
  int edit;
  int picker;  // 0: none
};
constexpr ConditionText kConditionTexts[] = {{kIdFromCheck, kIdFromText, kIdFromPick},
                                             {kIdSendToCheck, kIdSendToText, kIdSendToPick},
                                             {kIdSubjectCheck, kIdSubjectText, 0},
                                             {kIdBodyCheck, kIdBodyText, 0}};

}  // namespace

std::u16string normaliseAddressList(const std::u16string& text) {
  std::u16string joined;
  std::size_t start = 0;
  // Using <= lets the segment after the last ';' be handled, including an empty one. E.g. " a@x ;
  // ;b@y;" yields "a@x;b@y", and an empty text yields an empty result.
  while (start <= text.size()) {
    std::size_t end = text.find(u';', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string entry = trimBlanks(std::u16string_view(text).substr(start, end - start));
    if (!entry.empty()) {
      if (!joined.empty()) joined += u';';
      joined += entry;
    }
    // end + 1 steps past the ';'; after the last segment, start exceeds the size and the loop
    // stops.
    start = end + 1;
  }
  return joined;
}

// Called through the pick slot with the edit as context. Each call appends one address, separated
// by ';' from any text already there. Returns -1 on a null argument or a failed conversion, and 0
// otherwise.
int pickedAddressCallback(void* context, const char* address) {
  if (context == nullptr || address == nullptr) return -1;
  auto& edit = *static_cast<ui::Edit*>(context);
  std::u16string wide;
  if (!kvn::multiByteToWide(address, static_cast<int>(std::strlen(address)), wide, 0)) return -1;
  std::u16string text = edit.text();
  if (!text.empty()) text += u';';
  edit.setText(text + wide);
  return 0;
}

FilterPropertiesDialog::FilterPropertiesDialog(ApplicationController& controller, FilterRule& rule,
                                               bool isNew, PickAddresses pickFrom, PickAddresses pickSendTo)
    : ui::Dialog(ui::DialogTemplate(kFilterPropertiesTemplate, u"")
                     .add(ui::ControlKind::Static, kIdRuleNameLabel)
                     .add(ui::ControlKind::Edit, kIdRuleName)
                     .add(ui::ControlKind::GroupBox, kIdConditionsGroup)
                     .add(ui::ControlKind::CheckBox, kIdFromCheck)
                     .add(ui::ControlKind::Edit, kIdFromText)
                     .add(ui::ControlKind::Button, kIdFromPick)
                     .add(ui::ControlKind::CheckBox, kIdSendToCheck)
                     .add(ui::ControlKind::Edit, kIdSendToText)
                     .add(ui::ControlKind::Button, kIdSendToPick)
                     .add(ui::ControlKind::CheckBox, kIdSubjectCheck)
                     .add(ui::ControlKind::Edit, kIdSubjectText)
                     .add(ui::ControlKind::CheckBox, kIdBodyCheck)
                     .add(ui::ControlKind::Edit, kIdBodyText)
                     .add(ui::ControlKind::CheckBox, kIdRecipientCheck)
                     .add(ui::ControlKind::CheckBox, kIdRecipientTo)
                     .add(ui::ControlKind::CheckBox, kIdRecipientCc)
                     .add(ui::ControlKind::CheckBox, kIdRecipientBcc)
                     .add(ui::ControlKind::CheckBox, kIdImportanceCheck)
                     .add(ui::ControlKind::ComboBox, kIdImportanceList)
                     .add(ui::ControlKind::CheckBox, kIdMoodCheck)
                     .add(ui::ControlKind::ComboBox, kIdMoodList)
                     .add(ui::ControlKind::RadioButton, kIdForwardRule, u"", ui::Style::Group)
                     .add(ui::ControlKind::RadioButton, kIdDoNotForwardRule)
                     .add(ui::ControlKind::CheckBox, kIdFirstOption)
                     .add(ui::ControlKind::CheckBox, kIdSecondOption)
                     .add(ui::ControlKind::Button, ui::IDOK, u"", ui::Style::DefaultButton)
                     .add(ui::ControlKind::Button, ui::IDCANCEL)
                     .add(ui::ControlKind::Button, ui::IDHELP)),
      _controller(controller),
      _rule(rule),
      _isNew(isNew),
      _pickFrom(pickFrom),
      _pickSendTo(pickSendTo) {}

bool FilterPropertiesDialog::onInitDialog() {
  _initialising = true;
  // The caption and the help topic both depend on whether the rule is new.
  setCaption(_controller.getString(_isNew ? 2700 : 2701));
  static constexpr int kTexts[][2] = {{kIdRuleNameLabel, 2702},   {kIdConditionsGroup, 2703},
                                      {kIdFromCheck, 2704},       {kIdFromPick, 2705},
                                      {kIdSendToCheck, 2706},     {kIdSendToPick, 2707},
                                      {kIdSubjectCheck, 2708},    {kIdBodyCheck, 2709},
                                      {kIdRecipientCheck, 2710},  {kIdRecipientTo, 2711},
                                      {kIdRecipientCc, 2712},     {kIdRecipientBcc, 2713},
                                      {kIdImportanceCheck, 2714}, {kIdMoodCheck, 2718},
                                      {kIdForwardRule, 2723},     {kIdDoNotForwardRule, 2724},
                                      {kIdSecondOption, 2725},    {kIdFirstOption, 2726},
                                      {ui::IDOK, 1000},           {ui::IDCANCEL, 1001},
                                      {ui::IDHELP, 1002}};
  for (const auto& [id, text] : kTexts) setItemText(id, _controller.getString(text));
  ui::ComboBox& importance = comboBox(kIdImportanceList);
  // The importance list holds three entries and the mood list four; entry i stands for stored
  // value i + 1.
  for (int id = 2715; id <= 2717; ++id) (void)importance.addString(_controller.getString(id));
  ui::ComboBox& mood = comboBox(kIdMoodList);
  for (int id = 2719; id <= 2722; ++id) (void)mood.addString(_controller.getString(id));

  const FilterRule& rule = _rule;
  // Same order as kConditionTexts: From, Send to, Subject, Body.
  const std::optional<std::u16string>* texts[] = {&rule.fromAddresses, &rule.sendToAddresses,
                                                  &rule.subjectText, &rule.bodyText};
  setItemText(kIdRuleName, _isNew ? std::u16string() : rule.name);
  for (std::size_t i = 0; i < std::size(kConditionTexts); ++i) {
    // A condition's box is checked only when its text is non-empty, so a present but empty text
    // shows unchecked.
    const std::u16string value = !_isNew && texts[i]->has_value() ? **texts[i] : std::u16string();
    setItemText(kConditionTexts[i].edit, value);
    checkItem(kConditionTexts[i].check, !value.empty());
  }
  const bool fresh = _isNew;
  // Any nonzero importance checks the box, but only 1..3 selects a matching entry; e.g. 2 selects
  // index 1, while 7 stays checked with index 0 selected. Mood works the same with 1..4.
  checkItem(kIdImportanceCheck, !fresh && rule.importance != 0);
  (void)importance.setCurSel(!fresh && rule.importance >= 1 && rule.importance <= 3 ? rule.importance - 1
                                                                                    : 0);
  checkItem(kIdMoodCheck, !fresh && rule.moodStamp != 0);
  (void)mood.setCurSel(!fresh && rule.moodStamp >= 1 && rule.moodStamp <= 4 ? rule.moodStamp - 1 : 0);
  // Recipient bits are 1 To, 2 Cc and 4 Bcc; e.g. 5 checks To, Bcc and the outer box.
  const std::uint32_t types = fresh ? 0 : rule.recipientTypes;
  checkItem(kIdRecipientCheck, types != 0);
  checkItem(kIdRecipientTo, (types & 1u) != 0);
  checkItem(kIdRecipientCc, (types & 2u) != 0);
  checkItem(kIdRecipientBcc, (types & 4u) != 0);
  // A new rule starts as 1: the forward button with neither option. Stored values 2, 3 and 4 check
  // the first option, the second option or both; 0 selects the do-not-forward button.
  const std::int32_t action = fresh ? 1 : rule.action;
  checkRadioButton(kIdForwardRule, kIdDoNotForwardRule, action != 0 ? kIdForwardRule : kIdDoNotForwardRule);
  checkItem(kIdFirstOption, action == 2 || action == 4);
  checkItem(kIdSecondOption, action == 3 || action == 4);
  // Enabling follows the check states just set, so it must come after them.
  enableDependents();
  // OK stays disabled until markChanged runs for a user change.
  enableItem(ui::IDOK, false);
  _initialising = false;
  return true;
}

void FilterPropertiesDialog::enableDependents() {
  for (const ConditionText& condition : kConditionTexts) {
    const bool on = isItemChecked(condition.check);
    enableItem(condition.edit, on);
    if (condition.picker != 0) enableItem(condition.picker, on);
  }
  const bool recipients = isItemChecked(kIdRecipientCheck);
  enableItem(kIdRecipientTo, recipients);
  enableItem(kIdRecipientCc, recipients);
  enableItem(kIdRecipientBcc, recipients);
  enableItem(kIdImportanceList, isItemChecked(kIdImportanceCheck));
  enableItem(kIdMoodList, isItemChecked(kIdMoodCheck));
  const bool forward = isItemChecked(kIdForwardRule);
  enableItem(kIdFirstOption, forward);
  enableItem(kIdSecondOption, forward);
}

void FilterPropertiesDialog::markChanged() {
  // Notifications raised while onInitDialog fills the controls are ignored.
  if (_initialising) return;
  _changed = true;
  enableItem(ui::IDOK, true);
}

void FilterPropertiesDialog::pick(PickAddresses slot, int editId) {
  ui::Edit& edit = this->edit(editId);
  // The slot receives the dialog window, the callback and the edit control as the callback's
  // context; any nonzero result shows an error box.
  const int result = _controller.callSlot(slot, "pickFilterAddresses", hwnd(), &pickedAddressCallback,
                                          static_cast<void*>(&edit));
  if (result != 0) (void)_controller.messageBox(2736, ui::MB_OK | ui::MB_ICONERROR);
}

void FilterPropertiesDialog::onCommand(int id, ui::UINT code) {
  switch (id) {
    case kIdFromPick:
    case kIdSendToPick:
      // Each pick button fills its own edit: From fills kIdFromText and Send to fills
      // kIdSendToText.
      if (code == ui::BN_CLICKED)
        pick(id == kIdFromPick ? _pickFrom : _pickSendTo, id == kIdFromPick ? kIdFromText : kIdSendToText);
      return;
    case ui::IDHELP:
      if (code == ui::BN_CLICKED)
        _controller.showHelpTopic(_isNew ? "dm_QVConfig9.html" : "dm_QVConfig10.html", hwnd());
      return;
    case kIdFromCheck:
    case kIdSendToCheck:
    case kIdSubjectCheck:
    case kIdBodyCheck:
    case kIdRecipientCheck:
    case kIdImportanceCheck:
    case kIdMoodCheck:
    case kIdForwardRule:
    case kIdDoNotForwardRule:
      // Check boxes and radio buttons that gate other controls refresh the enabling before marking
      // the change.
      if (code == ui::BN_CLICKED) {
        enableDependents();
        markChanged();
      }
      return;
    case kIdRuleName:
    case kIdFromText:
    case kIdSendToText:
    case kIdSubjectText:
    case kIdBodyText:
      if (code == ui::EN_CHANGE) markChanged();
      return;
    case kIdImportanceList:
    case kIdMoodList:
      if (code == ui::CBN_SELCHANGE) markChanged();
      return;
    // Options without dependent controls only mark the change.
    case kIdRecipientTo:
    case kIdRecipientCc:
    case kIdRecipientBcc:
    case kIdFirstOption:
    case kIdSecondOption:
      if (code == ui::BN_CLICKED) markChanged();
      return;
    default:
      Dialog::onCommand(id, code);
  }
}

bool FilterPropertiesDialog::refuse(int textId, int controlId) {
  (void)_controller.messageBox(textId, ui::MB_OK | ui::MB_ICONERROR);
  // Focus moves to the offending control so the user can correct it; the dialog stays open because
  // every caller returns afterwards.
  setFocus(controlId);
  return false;
}

void FilterPropertiesDialog::onOK() {
  const std::u16string name = itemText(kIdRuleName);
  // The name checks come in order: empty, then only spaces and tabs, then any control unit. Each
  // failure has its own message.
  if (name.empty()) {
    (void)refuse(2729, kIdRuleName);
    return;
  }
  if (trimBlanks(name).empty()) {
    (void)refuse(2727, kIdRuleName);
    return;
  }
  for (const char16_t c : name) {
    if (!isPrintableUnit(c)) {
      (void)refuse(2728, kIdRuleName);
      return;
    }
  }
  std::u16string from;
  std::u16string sendTo;
  std::u16string subject;
  std::u16string body;
  if (isItemChecked(kIdFromCheck)) {
    // Address lists are normalised, so a text of only separators and blanks such as " ; " counts
    // as empty and is refused.
    from = normaliseAddressList(itemText(kIdFromText));
    if (from.empty()) {
      (void)refuse(2730, kIdFromText);
      return;
    }
  }
  if (isItemChecked(kIdSendToCheck)) {
    sendTo = normaliseAddressList(itemText(kIdSendToText));
    if (sendTo.empty()) {
      (void)refuse(2731, kIdSendToText);
      return;
    }
  }
  if (isItemChecked(kIdSubjectCheck)) {
    // Subject and body are taken as typed, without trimming; only a completely empty text is
    // refused.
    subject = itemText(kIdSubjectText);
    if (subject.empty()) {
      (void)refuse(2732, kIdSubjectText);
      return;
    }
  }
  if (isItemChecked(kIdBodyCheck)) {
    body = itemText(kIdBodyText);
    if (body.empty()) {
      (void)refuse(2733, kIdBodyText);
      return;
    }
  }
  std::uint32_t types = 0;
  if (isItemChecked(kIdRecipientCheck)) {
    // E.g. To and Bcc checked give 1 | 4 = 5; the outer box checked with none of them is refused.
    types = (isItemChecked(kIdRecipientTo) ? 1u : 0u) | (isItemChecked(kIdRecipientCc) ? 2u : 0u) |
            (isItemChecked(kIdRecipientBcc) ? 4u : 0u);
    if (types == 0) {
      (void)refuse(2734, kIdRecipientCheck);
      return;
    }
  }
  // The combo index is shifted by one to the stored value: index 0 stores 1.
  const std::int32_t importance =
      isItemChecked(kIdImportanceCheck) ? comboBox(kIdImportanceList).curSel() + 1 : 0;
  const std::int32_t mood = isItemChecked(kIdMoodCheck) ? comboBox(kIdMoodList).curSel() + 1 : 0;
  std::int32_t action = 0;
  if (isItemChecked(kIdForwardRule)) {
    const bool first = isItemChecked(kIdFirstOption);
    const bool second = isItemChecked(kIdSecondOption);
    // Maps the options to the stored action: neither gives 1, first only 2, second only 3, both 4.
    // Do-not-forward leaves 0.
    action = first && second ? 4 : second ? 3 : first ? 2 : 1;
  }
  // At least one condition must be set; the action alone does not make a rule.
  if (from.empty() && sendTo.empty() && subject.empty() && body.empty() && types == 0 && importance <= 0 &&
      mood <= 0) {
    (void)refuse(2735, kIdFromCheck);
    return;
  }
  // set works on a copy, so a rejected set leaves _rule untouched and the dialog open. An
  // unchecked condition is passed as an empty text of length 0.
  FilterRule edited = _rule;
  const auto length = [](const std::u16string& text) { return static_cast<int>(text.size()); };
  if (edited.set(name.c_str(), length(name), from.c_str(), length(from), sendTo.c_str(), length(sendTo),
                 subject.c_str(), length(subject), body.c_str(), length(body), types,
                 importance < 0 ? 0 : importance, mood < 0 ? 0 : mood, action) != 0) {
    return;
  }
  _rule = std::move(edited);
  endDialog(ui::IDOK);
}

}  // namespace qvconfig
