// Messages and their attachments. A message opened or created works on a
// copy of its properties and recipients; SaveChanges writes them in one
// transaction. A new message exists in the mailbox only once saved, so one
// released unsaved leaves nothing behind. Attachments and embedded messages
// are read here (the system only reads them); fixtures write them.
#include "message.h"

#include <mutex>

namespace mapi::detail {
namespace {

bool isTextType(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// A PT_STRING8 request converts the value's text with ansiOf. Any other request on a text value
// gives UTF-16 with the low byte first, so u'é' (0x00E9) becomes the bytes E9 00. A value that is
// not text gives its bytes unchanged.
Bytes bodyBytes(const Value& value, ULONG requestedType) {
  if (requestedType == PT_STRING8) {
    std::string narrow = ansiOf(value.text);
    return Bytes(narrow.begin(), narrow.end());
  }
  if (isTextType(value.type())) {
    Bytes out;
    for (char16_t c : value.text) {
      out.push_back(static_cast<BYTE>(c & 0xFF));
      out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
  }
  return value.bytes;
}

// A stream over a property value, for OpenProperty with IID_IStream.
HRESULT openValueStream(const PropMap& props, ULONG tag, const IID* iid, ULONG flags, IUnknown** object) {
  // A null iid is refused here, although handOut takes a null iid to mean the object's own
  // interface.
  if (!iid || !(*iid == IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (flags & (MAPI_CREATE | MAPI_MODIFY)) return MAPI_E_NO_SUPPORT;  // streams are read here only
  // The lookup is by property id only, so the requested type is checked against the stored value's
  // type next.
  auto found = props.find(PROP_ID(tag));
  if (found == props.end()) return MAPI_E_NOT_FOUND;
  const ULONG type = PROP_TYPE(tag);
  // The types must match exactly, except that the two string types stand in for each other: a
  // PT_UNICODE value opens as PT_STRING8 and the reverse. Any other mismatch is reported as not
  // found, not as a type error.
  if (!(type == found->second.type() || (isTextType(type) && isTextType(found->second.type())))) {
    return MAPI_E_NOT_FOUND;
  }
  *object = newStream(bodyBytes(found->second, type));
  return S_OK;
}

// A read-only view of one attachment, built from properties its caller has already read. It never
// rereads the file, and SaveChanges is refused.
class Attach final : public PropObject<IAttach> {
 public:
  Attach(std::shared_ptr<Mailbox> box, ObjectRow row, PropMap stored)
      : PropObject("IAttach", false), _box(std::move(box)), _row(row) {
    _props = std::move(stored);
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override {
    return iid == IID_IAttachment || iid == IID_IMAPIProp;
  }
  // The attachment number comes from the row's position and overrides any stored value with the
  // same id.
  HRESULT visibleProps(PropMap* out) override {
    *out = _props;
    (*out)[PROP_ID(PR_ATTACH_NUM)] = Value::ofLong(PR_ATTACH_NUM, _row.position);
    (*out)[PROP_ID(PR_OBJECT_TYPE)] = Value::ofLong(PR_OBJECT_TYPE, MAPI_ATTACH);
    return S_OK;
  }
  // These are the same two ids that visibleProps lays over the stored values.
  [[nodiscard]] bool isComputed(ULONG id) const override {
    return id == PROP_ID(PR_ATTACH_NUM) || id == PROP_ID(PR_OBJECT_TYPE);
  }
  HRESULT save(ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT openProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** object) override {
    // Only PR_ATTACH_DATA_OBJ opens as an embedded message. Every other tag goes through the
    // stream path.
    if (tag != PR_ATTACH_DATA_OBJ) return openValueStream(_props, tag, iid, flags, object);
    if (iid && !(*iid == IID_IMessage) && !(*iid == IID_IMAPIProp)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (flags & (MAPI_CREATE | MAPI_MODIFY)) return MAPI_E_NO_ACCESS;
    std::lock_guard guard(_box->lock());
    std::vector<ObjectRow> embedded;
    if (HRESULT hr = _box->children(_row.id, Kind::Message, &embedded)) return hr;
    // The first Message child is taken as the embedded message. An attachment with none gives not
    // found.
    if (embedded.empty()) return MAPI_E_NOT_FOUND;
    IMessage* message = nullptr;
    // The message is opened not writable and as embedded, so its save is refused and it shows no
    // entry ids.
    if (HRESULT hr = openMessage(_box, embedded.front(), false, true, &message)) return hr;
    *object = message;
    return S_OK;
  }
  Mailbox* namesMailbox() override { return _box.get(); }

 private:
  std::shared_ptr<Mailbox> _box;
  ObjectRow _row;
};

class Message final : public PropObject<IMessage> {
 public:
  // A saved message (row.id set) or a new one in `parent`.
  Message(std::shared_ptr<Mailbox> box, ObjectRow row, bool writable, bool embedded)
      : PropObject("IMessage", writable), _box(std::move(box)), _row(row), _embedded(embedded) {
    // Id 0 marks a new message. It gets the current time, and its recipients count as loaded and
    // empty, since the file holds nothing for it yet.
    if (!_row.id) {
      _row.created = _row.modified = nowFileTime();
      _recipientsLoaded = true;
    }
  }

  // Reads a saved message's properties.
  HRESULT load() {
    std::lock_guard guard(_box->lock());
    if (!_row.id) return S_OK;
    if (HRESULT hr = _box->props(_row.id, &_props)) return hr;
    // This snapshot lets save write only the values that differ from it.
    _stored = _props;
    return S_OK;
  }

  HRESULT GetAttachmentTable(ULONG, IMAPITable** table) override {
    QV_MAPI_CALL("IMessage::GetAttachmentTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<PropMap> rows;
    // An unsaved message always has an empty attachment table, because attachments exist only in
    // the file.
    if (_row.id) {
      std::lock_guard guard(_box->lock());
      std::vector<ObjectRow> attachments;
      if (HRESULT hr = _box->children(_row.id, Kind::Attachment, &attachments)) return hr;
      for (const ObjectRow& attach : attachments) {
        PropMap row;
        if (HRESULT hr = _box->props(attach.id, &row)) return hr;
        row[PROP_ID(PR_ATTACH_NUM)] = Value::ofLong(PR_ATTACH_NUM, attach.position);
        row[PROP_ID(PR_OBJECT_TYPE)] = Value::ofLong(PR_OBJECT_TYPE, MAPI_ATTACH);
        // The instance key of each row is the attachment's source key.
        row[PROP_ID(PR_INSTANCE_KEY)] = Value::ofBytes(PR_INSTANCE_KEY, _box->sourceKey(attach.id));
        rows.push_back(std::move(row));
      }
    }
    *table = newTable("IMAPITable", std::move(rows),
                      {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_A,
                       PR_ATTACH_FILENAME_A, PR_RENDERING_POSITION});
    return S_OK;
  }

  HRESULT OpenAttach(ULONG attachNum, const IID* iid, ULONG flags, IAttach** attach) override {
    QV_MAPI_CALL("IMessage::OpenAttach");
    if (!attach) return MAPI_E_INVALID_PARAMETER;
    *attach = nullptr;
    if (flags & MAPI_MODIFY) return MAPI_E_NO_ACCESS;
    if (!_row.id) return MAPI_E_NOT_FOUND;
    std::lock_guard guard(_box->lock());
    std::vector<ObjectRow> attachments;
    if (HRESULT hr = _box->children(_row.id, Kind::Attachment, &attachments)) return hr;
    for (const ObjectRow& row : attachments) {
      // Attachments are matched by their position, which is the attachment number, not by their
      // object id.
      if (row.position != static_cast<std::int64_t>(attachNum)) continue;
      PropMap props;
      if (HRESULT hr = _box->props(row.id, &props)) return hr;
      IUnknown* out = nullptr;
      // handOut passes the new reference to the caller. If QueryInterface fails, the Attach is
      // released and *attach stays null.
      HRESULT hr = handOut(new Attach(_box, row, std::move(props)), iid, &out);
      *attach = static_cast<IAttach*>(out);
      return hr;
    }
    return MAPI_E_NOT_FOUND;
  }

  HRESULT GetRecipientTable(ULONG, IMAPITable** table) override {
    QV_MAPI_CALL("IMessage::GetRecipientTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    if (HRESULT hr = loadRecipients()) return hr;
    std::vector<PropMap> rows = _recipients;
    // Row ids are indices into the current list and are not stored, so they are renumbered from 0
    // on every call.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i][PROP_ID(PR_ROWID)] = Value::ofLong(PR_ROWID, i);
    *table = newTable(
        "IMAPITable", std::move(rows),
        {PR_ROWID, PR_DISPLAY_NAME_W, PR_ADDRTYPE_A, PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE, PR_ENTRYID});
    return S_OK;
  }

  HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) override {
    QV_MAPI_CALL("IMessage::ModifyRecipients");
    if (!recipients) return MAPI_E_INVALID_PARAMETER;
    if (!_writable) return MAPI_E_NO_ACCESS;
    // Any flag other than MODRECIP_ADD is refused. Flags of 0 replace the whole list.
    if (flags & ~MODRECIP_ADD) return MAPI_E_NO_SUPPORT;
    if (HRESULT hr = loadRecipients()) return hr;
    // With ADD, new rows follow the loaded ones. For example, 2 existing rows plus 1 added give
    // row ids 0, 1 and 2.
    std::vector<PropMap> rows = (flags & MODRECIP_ADD) ? _recipients : std::vector<PropMap>{};
    for (ULONG i = 0; i < recipients->cRows; ++i) {
      PropMap row;
      for (ULONG j = 0; j < recipients->aRow[i].cValues; ++j) {
        const SPropValue& prop = recipients->aRow[i].lpProps[j];
        // A caller's PR_ROWID is dropped, because row ids come from positions.
        if (PROP_ID(prop.ulPropTag) == PROP_ID(PR_ROWID)) continue;
        auto value = fromProp(prop);
        if (!value) continue;  // errors and nulls are not kept
        row[value->id()] = std::move(*value);
      }
      rows.push_back(std::move(row));
    }
    _recipients = std::move(rows);
    // Nothing reaches the file until save, which then rewrites every recipient row.
    _recipientsChanged = true;
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override {
    return iid == IID_IMessage || iid == IID_IMAPIProp;
  }

  HRESULT visibleProps(PropMap* out) override {
    std::lock_guard guard(_box->lock());
    *out = _props;
    // Computed values are laid over a copy of _props. No hasAttach is passed, so the file is asked
    // whether attachments exist.
    return messageProps(*_box, _row, _embedded, out);
  }

  [[nodiscard]] bool isComputed(ULONG id) const override {
    switch (id) {
      case PROP_ID(PR_ENTRYID):
      case PROP_ID(PR_OBJECT_TYPE):
      case PROP_ID(PR_SOURCE_KEY):
      case PROP_ID(PR_CHANGE_KEY):
      case PROP_ID(PR_HASATTACH):
      case PROP_ID(PR_CREATION_TIME):
      case PROP_ID(PR_LAST_MODIFICATION_TIME):
      case PROP_ID(PR_PARENT_ENTRYID):
      case PROP_ID(PR_RECORD_KEY):
      case PROP_ID(PR_STORE_ENTRYID):
        return true;
      default:
        return false;
    }
  }

  HRESULT save(ULONG flags) override {
    if (!_writable || _embedded) return MAPI_E_NO_ACCESS;
    std::lock_guard guard(_box->lock());
    if (HRESULT hr = loadRecipients()) return hr;
    Transaction tx(_box->db());
    // If the transaction cannot begin, its failure status is returned and nothing is written.
    if (!tx.began()) return tx.failure();
    std::optional<ObjectRow> current;
    // Nobody saved since this copy was read: only what changed is written.
    bool onlyChanges = false;
    const bool created = _row.id == 0;
    if (_row.id) {
      if (HRESULT hr = _box->object(_row.id, &current)) return hr;
      if (!current) return MAPI_E_OBJECT_DELETED;
      // Another writer saved since this copy was read.
      if (current->version != _row.version && !(flags & FORCE_SAVE)) return MAPI_E_OBJECT_CHANGED;
      // For example, a copy read at version 5 whose row is still at 5 writes only the differences.
      // A FORCE_SAVE over version 6 replaces every value.
      onlyChanges = _stored && current->version == _row.version;
    } else {
      // A new message's folder must still exist before a row is inserted under it.
      if (HRESULT hr = _box->object(_row.parent, &current)) return hr;
      if (!current) return MAPI_E_OBJECT_DELETED;
      auto id = _box->insert(Kind::Message, _row.parent, 0, _row.flags);
      if (!id) return tx.failure();
      _row.id = *id;
    }
    // A message just inserted has no values to replace.
    bool ok = (onlyChanges || created ? _box->updateProps(_row.id, onlyChanges ? *_stored : PropMap(), _props)
                                      : _box->replaceProps(_row.id, _props)) &&
              _box->stamp(_row.id);
    if (ok && _recipientsChanged) {
      std::vector<ObjectRow> old;
      ok = _box->children(_row.id, Kind::Recipient, &old) == S_OK;
      // The old recipient objects are removed and then inserted again with position equal to their
      // index. The ok chain stops at the first failure.
      for (const ObjectRow& recipient : old) ok = ok && _box->removeTree(recipient.id);
      for (std::size_t i = 0; ok && i < _recipients.size(); ++i) {
        auto id = _box->insert(Kind::Recipient, _row.id, static_cast<std::int64_t>(i), 0);
        ok = id && _box->replaceProps(*id, _recipients[i]);
      }
    }
    if (!ok || !tx.commit()) {
      // Version 0 is left only on a message never read back after a save. Its id came from the
      // rolled-back insert, so clearing it makes a retry insert again.
      if (_row.version == 0) _row.id = 0;  // the insert was rolled back
      // Damage met by the write is damage, as on a read; not a disk error.
      return tx.failure();
    }
    // _stored is updated only after the commit, so the next save compares against what the file
    // holds.
    _stored = _props;
    std::optional<ObjectRow> saved;
    if (HRESULT hr = _box->object(_row.id, &saved)) return hr;
    if (saved) {
      // The row is read again to pick up the version and time written by stamp, so the next save's
      // version check matches.
      _row = *saved;
      // A new message has no attachments: they are never added here.
      _box->saved(_row, _props, created ? std::optional<bool>(false) : std::nullopt);
    }
    _recipientsChanged = false;
    // Without KEEP_OPEN_READWRITE the message becomes read-only, and later SetProps calls get
    // MAPI_E_NO_ACCESS.
    if (!(flags & KEEP_OPEN_READWRITE)) _writable = false;
    return S_OK;
  }

  HRESULT openProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** object) override {
    return openValueStream(_props, tag, iid, flags, object);
  }

  Mailbox* namesMailbox() override { return _box.get(); }

 private:
  // Recipients are read on first use. A failure leaves _recipientsLoaded false, so a later call
  // tries again.
  HRESULT loadRecipients() {
    if (_recipientsLoaded) return S_OK;
    std::lock_guard guard(_box->lock());
    std::vector<ObjectRow> rows;
    if (HRESULT hr = _box->children(_row.id, Kind::Recipient, &rows)) return hr;
    std::vector<PropMap> recipients;
    for (const ObjectRow& row : rows) {
      // On a failed read the partial vector is dropped, and _recipients stays as it was.
      if (HRESULT hr = _box->props(row.id, &recipients.emplace_back())) return hr;
    }
    _recipients = std::move(recipients);
    _recipientsLoaded = true;
    return S_OK;
  }

  std::shared_ptr<Mailbox> _box;
  ObjectRow _row;
  bool _embedded;
  std::optional<PropMap> _stored;  // the values the file holds, as last read or saved
  std::vector<PropMap> _recipients;
  bool _recipientsLoaded = false;
  bool _recipientsChanged = false;
};

}  // namespace

// Whether there are attachments is read from the file only when the caller did not supply it and
// the message is saved; an unsaved message reports false. Entry ids and the record key are left
// out for embedded messages. Source and change keys appear only once the message is saved.
HRESULT messageProps(Mailbox& box, const ObjectRow& row, bool embedded, PropMap* stored,
                     std::optional<bool> hasAttach) {
  if (!hasAttach) {
    bool any = false;
    if (row.id) {
      if (HRESULT hr = box.hasChildren(row.id, Kind::Attachment, &any)) return hr;
    }
    hasAttach = any;
  }
  PropMap& all = *stored;
  auto put = [&all](Value v) { all[v.id()] = std::move(v); };
  put(Value::ofLong(PR_OBJECT_TYPE, MAPI_MESSAGE));
  put(Value::ofTime(PR_CREATION_TIME, row.created));
  // A modification time of 0 falls back to the creation time.
  put(Value::ofTime(PR_LAST_MODIFICATION_TIME, row.modified ? row.modified : row.created));
  put(Value::ofBool(PR_HASATTACH, *hasAttach));
  if (row.id) {
    if (!embedded) {
      put(Value::ofBytes(PR_ENTRYID, box.entryId(row.id)));
      put(Value::ofBytes(PR_RECORD_KEY, box.entryId(row.id)));
      put(Value::ofBytes(PR_PARENT_ENTRYID, box.entryId(row.parent)));
    }
    put(Value::ofBytes(PR_SOURCE_KEY, box.sourceKey(row.id)));
    put(Value::ofBytes(PR_CHANGE_KEY, box.changeKey(row.version)));
  }
  return S_OK;
}

HRESULT openMessage(std::shared_ptr<Mailbox> box, const ObjectRow& row, bool writable, bool embedded,
                    IMessage** out) {
  auto* message = new Message(std::move(box), row, writable, embedded);
  // On a failed load, Release drops the single reference and deletes the message, and *out is not
  // written.
  if (HRESULT hr = message->load()) {
    message->Release();
    return hr;
  }
  *out = message;
  return S_OK;
}

// Nothing is written to the file here. The message gets id 0 and reaches its folder only through
// SaveChanges.
IMessage* newMessage(std::shared_ptr<Mailbox> box, std::int64_t folder, bool associated) {
  ObjectRow row;
  row.kind = Kind::Message;
  row.parent = folder;
  row.flags = associated ? kAssociated : 0;
  return new Message(std::move(box), row, true, false);
}

}  // namespace mapi::detail
