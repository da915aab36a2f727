/*
 * Helpers of DecodeTest that work on the logged-on message store: one opens it, one finds a
 * calendar appointment by subject, one maps an appointment property id to the store's tag. They
 * need seed to have run first; the two lookups return null or PR_NULL on a MAPI failure instead of
 * failing the test.
 */
#include "decode_fixture.h"

#include "qvexch/mapi_routines.h"

namespace qvexch::test {

using namespace mapi;

void DecodeTest::openStore() { ASSERT_EQ(openDefaultStore(_session.get(), _store.out()), 0); }

// Walks from the root folder to the calendar through its entry id, then opens the first contents
// row whose subject matches exactly, for writing; the caller owns the returned reference.
IMessage* DecodeTest::appointment(const std::u16string& subject) {
  MapiRef<IMAPIFolder> root;
  if (FAILED(_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, nullptr, root.unknown())))
    return nullptr;
  MapiBuffer<SPropValue> calendarId;
  if (FAILED(HrGetOneProp(root.get(), PR_IPM_APPOINTMENT_ENTRYID, calendarId.out()))) return nullptr;
  MapiRef<IMAPIFolder> calendar;
  if (FAILED(_store->OpenEntry(calendarId->Value.bin.cb, calendarId->Value.bin.lpb, &IID_IMAPIFolder,
                               MAPI_MODIFY, nullptr, calendar.unknown()))) {
    return nullptr;
  }
  MapiRef<IMAPITable> table;
  if (FAILED(calendar->GetContentsTable(0, table.out()))) return nullptr;
  SizedPropTagArray<2> columns;
  columns.aulPropTag[0] = PR_ENTRYID;
  columns.aulPropTag[1] = PR_SUBJECT_W;
  MapiRows rows;
  if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()))) return nullptr;
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SPropValue* props = rows[i].lpProps;
    if (props[1].ulPropTag != PR_SUBJECT_W || subject != props[1].Value.lpszW) continue;
    IMessage* message = nullptr;
    if (FAILED(calendar->OpenEntry(props[0].Value.bin.cb, props[0].Value.bin.lpb, &IID_IMessage, MAPI_MODIFY,
                                   nullptr, reinterpret_cast<IUnknown**>(&message)))) {
      return nullptr;
    }
    return message;
  }
  return nullptr;
}

ULONG DecodeTest::appointmentTag(LONG id, ULONG type) {
  MapiRef<IMAPIFolder> root;
  if (FAILED(_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, 0, nullptr, root.unknown()))) return PR_NULL;
  MAPINAMEID name;
  name.lpguid = &PSETID_Appointment;
  name.ulKind = MNID_ID;
  name.Kind.lID = id;
  MAPINAMEID* names[1] = {&name};
  MapiBuffer<SPropTagArray> tags;
  // MAPI_CREATE makes the store assign an id if the name has none yet; the requested type is then
  // set on the returned tag.
  if (FAILED(root->GetIDsFromNames(1, names, MAPI_CREATE, tags.out()))) return PR_NULL;
  return CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
}

}  // namespace qvexch::test
