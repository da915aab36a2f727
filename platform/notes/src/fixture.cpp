// Loading and dumping readable fixtures (see notes/fixture.h).
#include "notes/fixture.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "internal.h"
#include "item_values.h"
#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes/security.h"
#include "notes/timedate.h"
#include "state.h"
#include "store.h"
#include "views.h"

namespace notes::fixture {

using namespace notes::detail;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr FONTID kDefaultFont = 0x0A000001;  // face 1, 10 points

std::string convert(const char* to, const char* from, const std::string& text) {
  if (text.empty()) return {};
  std::string out(text.size() * 4 + 16, '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), text.data(),
                           static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) throw Failure("text cannot be converted: " + std::string(u_errorName(error)));
  out.resize(n);
  return out;
}
std::string toLmbcs(const std::string& utf8) { return convert("LMBCS-1", "UTF-8", utf8); }
std::string toUtf8(const std::string& lmbcs) { return convert("UTF-8", "LMBCS-1", lmbcs); }

void check(STATUS status, const std::string& what) {
  if (status != NOERROR) {
    char text[256];
    OSLoadString(nullptr, status, text, sizeof text);
    throw Failure(what + ": " + text);
  }
}

std::string unidText(const UNID& unid) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                      unid.Note.Innards[1], unid.Note.Innards[0]);
  return text;
}

UNID parseUnid(const std::string& text) {
  UNID unid{};
  unsigned w[4];
  if (text.size() != 32 || std::sscanf(text.c_str(), "%8x%8x%8x%8x", &w[0], &w[1], &w[2], &w[3]) != 4) {
    throw Failure("bad UNID \"" + text + "\"");
  }
  unid.File.Innards[1] = w[0];
  unid.File.Innards[0] = w[1];
  unid.Note.Innards[1] = w[2];
  unid.Note.Innards[0] = w[3];
  return unid;
}

std::string timeText(const TIMEDATE& t) {
  if (t.Innards[0] == ALLDAY && t.Innards[1] == ANYDAY) return "*";
  char text[64];
  int y = 0, m = 0, d = 0;
  julianToDate(t.Innards[1] & 0x3FFFFF, &y, &m, &d);
  DWORD ticks = t.Innards[0];
  std::string out;
  if (t.Innards[0] == ALLDAY) {
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  } else {
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02u.%02uZ", y, m, d, ticks / 360000,
                        ticks / 6000 % 60, ticks / 100 % 60, ticks % 100);
  }
  out = text;
  DWORD zone = t.Innards[1] >> 24;
  if (zone != 0 && t.Innards[0] != ALLDAY) {
    (void)std::snprintf(text, sizeof text, "/%02X", zone);
    out += text;
  }
  return out;
}

// A date relative to the day the fixture is loaded, in place of
// "YYYY-MM-DD": "today", "monday" (the Monday of this week, on or before
// today) and either of them with a day count, "today+3" or "monday-7". Days
// are UTC days. Demo calendars keep their place around the day they are seen.
constexpr long kMaxRelativeDays = 100000;  // some 270 years
constexpr DWORD kJulianDayOf1970 = 2440588;

std::string resolveRelativeDate(const std::string& text) {
  std::string word;
  for (const char* candidate : {"today", "monday"})
    if (text.rfind(candidate, 0) == 0) word = candidate;
  if (word.empty()) return text;
  std::size_t at = word.size();
  long offset = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    std::size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
    if (digits == at + 1 || digits - at - 1 > 6) throw Failure("bad time \"" + text + "\"");
    offset = std::strtol(text.substr(at + 1, digits - at - 1).c_str(), nullptr, 10);
    if (offset > kMaxRelativeDays) throw Failure("bad time \"" + text + "\": more than 100000 days away");
    if (text[at] == '-') offset = -offset;
    at = digits;
  }
  if (at < text.size() && text[at] != 'T') throw Failure("bad time \"" + text + "\"");
  long day = static_cast<long>(kJulianDayOf1970) + static_cast<long>(std::time(nullptr) / 86400);
  if (word == "monday") day -= ((day + 1) % 7 + 6) % 7;  // Julian day + 1, mod 7: 0 is Sunday
  int y = 0, m = 0, d = 0;
  julianToDate(static_cast<DWORD>(day + offset), &y, &m, &d);
  char date[16];
  (void)std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
  return date + text.substr(at);
}

TIMEDATE parseTime(const std::string& given) {
  TIMEDATE t;
  if (given == "*") {
    TimeConstant(TIMEDATE_WILDCARD, &t);
    return t;
  }
  const std::string text = resolveRelativeDate(given);
  int y, m, d;
  unsigned hh, mm, ss, cc, zone = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 || m < 1 || m > 12 || d < 1 ||
      d > 31) {
    throw Failure("bad time \"" + text + "\"");
  }
  if (static_cast<size_t>(used) == text.size()) {
    t.Innards[0] = ALLDAY;
    t.Innards[1] = julianDay(y, m, d);
    return t;
  }
  int more = 0;
  if (std::sscanf(text.c_str() + used, "T%2u:%2u:%2u.%2uZ%n", &hh, &mm, &ss, &cc, &more) != 4 || more == 0 ||
      hh > 23 || mm > 59 || ss > 59) {
    throw Failure("bad time \"" + text + "\"");
  }
  std::string rest = text.substr(used + more);
  if (!rest.empty() && (rest[0] != '/' || std::sscanf(rest.c_str(), "/%2x", &zone) != 1)) {
    throw Failure("bad time zone in \"" + text + "\"");
  }
  t.Innards[0] = hh * 360000 + mm * 6000 + ss * 100 + cc;
  t.Innards[1] = julianDay(y, m, d) | (zone << 24);
  return t;
}

const std::map<std::string, WORD>& classNames() {
  static const std::map<std::string, WORD> names = {{"document", NOTE_CLASS_DOCUMENT},
                                                    {"info", NOTE_CLASS_INFO},
                                                    {"form", NOTE_CLASS_FORM},
                                                    {"view", NOTE_CLASS_VIEW},
                                                    {"icon", NOTE_CLASS_ICON},
                                                    {"design", NOTE_CLASS_DESIGN},
                                                    {"acl", NOTE_CLASS_ACL},
                                                    {"help", NOTE_CLASS_HELP},
                                                    {"filter", NOTE_CLASS_FILTER},
                                                    {"field", NOTE_CLASS_FIELD},
                                                    {"replformula", NOTE_CLASS_REPLFORMULA}};
  return names;
}

template <typename T>
void append(std::vector<BYTE>& out, const T& value) {
  auto* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

std::string hexOf(const std::vector<BYTE>& bytes, size_t from) {
  std::string out;
  char two[3];
  for (size_t i = from; i < bytes.size(); ++i) {
    (void)std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// An item of the fixture as type and data (after the type word).
std::pair<WORD, std::vector<BYTE>> encodeItem(const Json& item) {
  std::string type = item.at("type").get<std::string>();
  const Json& value = item.at("value");
  std::vector<BYTE> data;
  if (type == "text") {
    std::string text = toLmbcs(value.get<std::string>());
    return {TYPE_TEXT, std::vector<BYTE>(text.begin(), text.end())};
  }
  if (type == "textlist") {
    std::vector<std::string> entries;
    for (const auto& v : value) entries.push_back(toLmbcs(v.get<std::string>()));
    auto full = textListValue(entries);
    return {TYPE_TEXT_LIST, std::vector<BYTE>(full.begin() + 2, full.end())};
  }
  if (type == "number") {
    append(data, value.get<double>());
    return {TYPE_NUMBER, data};
  }
  if (type == "numberlist") {
    append(data, static_cast<WORD>(value.size()));
    append(data, WORD{0});
    for (const auto& v : value) append(data, v.get<double>());
    return {TYPE_NUMBER_RANGE, data};
  }
  if (type == "time") {
    append(data, parseTime(value.get<std::string>()));
    return {TYPE_TIME, data};
  }
  if (type == "timelist") {
    Json ranges = item.value("ranges", Json::array());
    append(data, static_cast<WORD>(value.size()));
    append(data, static_cast<WORD>(ranges.size()));
    for (const auto& v : value) append(data, parseTime(v.get<std::string>()));
    for (const auto& r : ranges) {
      append(data, parseTime(r.at(0).get<std::string>()));
      append(data, parseTime(r.at(1).get<std::string>()));
    }
    return {TYPE_TIME_RANGE, data};
  }
  if (type == "reflist") {
    append(data, static_cast<WORD>(value.size()));
    for (const auto& v : value) append(data, parseUnid(v.get<std::string>()));
    return {TYPE_NOTEREF_LIST, data};
  }
  if (type == "richtext") {
    auto full = compositeFromText(toLmbcs(value.get<std::string>()), "\n", kDefaultFont);
    return {TYPE_COMPOSITE, std::vector<BYTE>(full.begin() + 2, full.end())};
  }
  if (type == "binary") {
    std::string hex = value.get<std::string>();
    if (hex.size() % 2) throw Failure("odd hex value of item " + item.at("name").get<std::string>());
    for (size_t i = 0; i < hex.size(); i += 2) {
      data.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return {static_cast<WORD>(item.at("datatype").get<int>()), data};
  }
  throw Failure("unknown item type \"" + type + "\"");
}

Json decodeItem(const Item& item) {
  Json out;
  out["name"] = toUtf8(item.name);
  const auto& v = item.value;
  std::vector<TIMEDATE> singles;
  std::vector<TIMEDATE_PAIR> pairs;
  switch (item.type()) {
    case TYPE_TEXT:
      out["type"] = "text";
      out["value"] = toUtf8(std::string(v.begin() + 2, v.end()));
      break;
    case TYPE_TEXT_LIST: {
      out["type"] = "textlist";
      Json list = Json::array();
      for (const auto& e : textEntries(v).value_or(std::vector<std::string>{})) list.push_back(toUtf8(e));
      out["value"] = list;
      break;
    }
    case TYPE_NUMBER:
      out["type"] = "number";
      out["value"] = numberEntries(v).value_or(std::vector<double>{0}).front();
      break;
    case TYPE_NUMBER_RANGE:
      out["type"] = "numberlist";
      out["value"] = numberEntries(v).value_or(std::vector<double>{});
      break;
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
      timeEntries(v, &singles, &pairs);
      Json times = Json::array();
      for (const auto& t : singles) times.push_back(timeText(t));
      if (item.type() == TYPE_TIME && !singles.empty()) {
        out["type"] = "time";
        out["value"] = times[0];
      } else {
        out["type"] = "timelist";
        out["value"] = times;
        if (!pairs.empty()) {
          Json ranges = Json::array();
          for (const auto& p : pairs) ranges.push_back({timeText(p.Lower), timeText(p.Upper)});
          out["ranges"] = ranges;
        }
      }
      break;
    }
    case TYPE_NOTEREF_LIST: {
      out["type"] = "reflist";
      Json refs = Json::array();
      WORD count = v.size() >= 4 ? readWord(v.data() + 2) : 0;
      for (WORD i = 0; i < count && 4 + (i + 1u) * sizeof(UNID) <= v.size(); ++i) {
        UNID unid;
        std::memcpy(&unid, v.data() + 4 + i * sizeof(UNID), sizeof unid);
        refs.push_back(unidText(unid));
      }
      out["value"] = refs;
      break;
    }
    case TYPE_COMPOSITE:
      if (auto text = textFromComposite(v.data(), v.size(), "\n")) {
        out["type"] = "richtext";
        out["value"] = toUtf8(*text);
        break;
      }
      [[fallthrough]];
    default:
      out["type"] = "binary";
      out["datatype"] = item.type();
      out["value"] = hexOf(v, 2);
      break;
  }
  if (!(item.flags & ITEM_SUMMARY)) out["summary"] = false;
  if (item.flags & ~ITEM_SUMMARY) out["flags"] = item.flags & ~ITEM_SUMMARY;
  return out;
}

std::string serverFolder(const std::string& server) {
  std::string folder = lowerAscii(abbreviateName(server));
  for (auto& c : folder) {
    if (c == '/') c = '_';
  }
  return folder;
}

// Runs `work` inside a runtime on the given data folder, as the folder's
// administrator (no password is asked), and puts everything back after.
template <typename Fn>
void withDataFolder(const std::string& dataDirectory, Fn work) {
  const char* previous = std::getenv("QV_NOTES_DATA");
  std::string saved = previous ? previous : "";
  setenv("QV_NOTES_DATA", dataDirectory.c_str(), 1);
  std::string ini = (fs::path(dataDirectory) / "notes.ini").string();
  auto& rt = Runtime::get();
  bool wasUnlocked = false;
  STATUS started = NotesInitIni(ini.c_str());
  {
    std::lock_guard lock(rt.mutex);
    wasUnlocked = rt.idUnlocked;
    rt.idUnlocked = true;
  }
  auto restore = [&] {
    {
      std::lock_guard lock(rt.mutex);
      rt.idUnlocked = wasUnlocked;
    }
    if (started == NOERROR) NotesTerm();
    if (previous) {
      setenv("QV_NOTES_DATA", saved.c_str(), 1);
    } else {
      unsetenv("QV_NOTES_DATA");
    }
  };
  try {
    check(started, "starting the runtime");
    work();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void loadDatabase(const Json& spec) {
  std::string server = toLmbcs(spec.value("server", ""));
  std::string path = toLmbcs(spec.at("path").get<std::string>());
  std::string net = server.empty() ? path : server + "!!" + path;
  std::string where = "database " + spec.value("server", "") + "!!" + spec.at("path").get<std::string>();
  WORD dbClass = spec.value("format", "current") == "v4" ? DBCLASS_V4NOTEFILE : DBCLASS_NOTEFILE;
  check(NSFDbCreate(net.c_str(), dbClass, FALSE), where);
  DBHANDLE db = 0;
  check(NSFDbOpen(net.c_str(), &db), where);
  // The whole database is written in one transaction: large fixtures load
  // fast, and a failing one leaves the database empty.
  std::shared_ptr<Store> store;
  {
    auto& rt = Runtime::get();
    std::lock_guard lock(rt.mutex);
    store = rt.find<OpenDatabase>(db)->store;
  }
  check(store->beginBatch(), where);
  struct Closer {
    DBHANDLE db;
    std::shared_ptr<Store> store;
    bool keep = false;
    ~Closer() {
      store->endBatch(keep);
      NSFDbClose(db);
    }
  } closer{db, store};
  if (spec.contains("title")) {
    char info[NSF_INFO_SIZE] = {};
    NSFDbInfoModify(info, INFOPARSE_TITLE, toLmbcs(spec["title"].get<std::string>()).c_str());
    check(NSFDbInfoSet(db, info), where + " title");
  }
  Json notes = Json::array();
  for (const auto& view : spec.value("views", Json::array())) {
    Json items = Json::array();
    items.push_back({{"name", "$TITLE"}, {"type", "text"}, {"value", view.at("title")}});
    if (view.contains("flags"))
      items.push_back({{"name", "$Flags"}, {"type", "text"}, {"value", view["flags"]}});
    if (view.contains("selection")) {
      items.push_back({{"name", "$SelectionFormula"}, {"type", "text"}, {"value", view["selection"]}});
    }
    if (view.contains("columns"))
      items.push_back({{"name", "$Columns"}, {"type", "textlist"}, {"value", view["columns"]}});
    if (view.contains("viewFlags")) {
      items.push_back({{"name", "$ViewFlags"}, {"type", "text"}, {"value", view["viewFlags"]}});
    }
    notes.push_back({{"class", "view"}, {"items", items}});
  }
  for (const auto& note : spec.value("notes", Json::array())) notes.push_back(note);

  std::vector<std::pair<NOTEID, Json>> filed;
  for (const auto& note : notes) {
    NOTEHANDLE handle = 0;
    if (note.contains("profile")) {
      std::string name = toLmbcs(note["profile"].at("name").get<std::string>());
      std::string user = toLmbcs(note["profile"].value("user", ""));
      check(NSFProfileOpen(db, name.c_str(), static_cast<WORD>(name.size()), user.c_str(),
                           static_cast<WORD>(user.size()), TRUE, &handle),
            std::string(where).append(" profile ").append(name));
    } else {
      check(NSFNoteCreate(db, &handle), where);
    }
    struct NoteCloser {
      NOTEHANDLE h;
      ~NoteCloser() { NSFNoteClose(h); }
    } noteCloser{handle};
    Json cls = note.value("class", Json("document"));
    WORD noteClass = cls.is_number() ? cls.get<WORD>() : 0;
    if (cls.is_string()) {
      auto it = classNames().find(cls.get<std::string>());
      if (it == classNames().end()) throw Failure(where + ": unknown note class " + cls.dump());
      noteClass = it->second;
    }
    NSFNoteSetInfo(handle, _NOTE_CLASS, &noteClass);
    if (note.contains("unid")) {
      ORIGINATORID oid;
      UNID unid = parseUnid(note["unid"].get<std::string>());
      oid.File = unid.File;
      oid.Note = unid.Note;
      NSFNoteSetInfo(handle, _NOTE_OID, &oid);
    }
    for (const auto& item : note.value("items", Json::array())) {
      auto [type, data] = encodeItem(item);
      std::string name = toLmbcs(item.at("name").get<std::string>());
      WORD flags =
          static_cast<WORD>(item.value("flags", 0) | (item.value("summary", true) ? ITEM_SUMMARY : 0));
      check(NSFItemAppend(handle, flags, name.c_str(), static_cast<WORD>(name.size()), type, data.data(),
                          static_cast<DWORD>(data.size())),
            where + " item " + item.at("name").get<std::string>());
    }
    check(NSFNoteUpdate(handle, 0), where + " note");
    NOTEID id = 0;
    NSFNoteGetInfo(handle, _NOTE_ID, &id);
    if (note.contains("folders")) filed.emplace_back(id, note["folders"]);
  }
  for (const auto& [id, folders] : filed) {
    for (const auto& folder : folders) {
      std::string title = toLmbcs(folder.get<std::string>());
      NOTEID folderId = 0;
      check(NIFFindDesignNote(db, title.c_str(), NOTE_CLASS_VIEW, &folderId),
            where + " folder " + folder.dump());
      DHANDLE table = 0;
      check(IDCreateTable(0, &table), where);
      IDInsert(table, id, nullptr);
      STATUS s = FolderDocAdd(db, db, folderId, table, 0);
      IDDestroyTable(table);
      check(s, where + " folder " + folder.dump());
    }
  }
  closer.keep = true;
}

Json dumpDatabase(const std::string& server, const std::string& relative) {
  std::string net = server.empty() ? relative : server + "!!" + relative;
  DBHANDLE db = 0;
  check(NSFDbOpen(net.c_str(), &db), "database " + net);
  struct Closer {
    DBHANDLE db;
    ~Closer() { NSFDbClose(db); }
  } closer{db};
  auto& rt = Runtime::get();
  std::shared_ptr<Store> store;
  {
    std::lock_guard lock(rt.mutex);
    store = rt.find<OpenDatabase>(db)->store;
  }
  Json out;
  if (!server.empty()) out["server"] = toUtf8(server);
  out["path"] = toUtf8(relative);
  char info[NSF_INFO_SIZE], title[NSF_INFO_SIZE];
  NSFDbInfoGet(db, info);
  NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  if (title[0]) out["title"] = toUtf8(title);
  if (store->header().buildVersion <= BUILD_VERSION_V4) out["format"] = "v4";

  // Folder titles of each filed note.
  std::map<NOTEID, std::vector<std::string>> folders;
  auto ids = store->allNotes(NOTE_CLASS_ALL, true);
  for (NOTEID id : ids) {
    ViewDesign design;
    if (loadViewDesign(*store, id, &design) != NOERROR || !design.folder) continue;
    NoteData note;
    bool deleted = false;
    store->load(id, &note, &deleted);
    std::string folderTitle;
    for (const auto& item : note.items) {
      if (sameName(item.name, "$TITLE")) {
        auto texts = textEntries(item.value);
        if (texts && !texts->empty()) folderTitle = titleParts(texts->front()).front();
        break;
      }
    }
    for (NOTEID member : store->folderContents(id)) folders[member].push_back(toUtf8(folderTitle));
  }
  Json notes = Json::array();
  for (NOTEID id : ids) {
    NoteData note;
    bool deleted = false;
    if (store->load(id, &note, &deleted) != NOERROR || deleted) continue;
    Json entry;
    std::string cls;
    for (const auto& [name, value] : classNames()) {
      if (value == note.noteClass) cls = name;
    }
    if (cls.empty()) {
      entry["class"] = note.noteClass;
    } else {
      entry["class"] = cls;
    }
    entry["unid"] = unidText(UNID{note.oid.File, note.oid.Note});
    if (!note.profileName.empty()) {
      entry["profile"] = {{"name", toUtf8(note.profileName)}, {"user", toUtf8(note.profileUser)}};
    }
    if (folders.count(id)) entry["folders"] = folders[id];
    Json items = Json::array();
    for (const auto& item : note.items) items.push_back(decodeItem(item));
    entry["items"] = items;
    notes.push_back(entry);
  }
  out["notes"] = notes;
  return out;
}

// ---- shape of a fixture: wrong types are named with their path before anything is written

enum class Kind { Object, Array, Text, Integer, Boolean, Scalar, TextOrInteger };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
    case Kind::Text:
      return "a text";
    case Kind::Integer:
      return "an integer";
    case Kind::Boolean:
      return "true or false";
    case Kind::Scalar:
      return "a text, number or true/false";
    case Kind::TextOrInteger:
      return "a text or an integer";
  }
  return "?";
}

bool isKind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::Object:
      return value.is_object();
    case Kind::Array:
      return value.is_array();
    case Kind::Text:
      return value.is_string();
    case Kind::Integer:
      return value.is_number_integer();
    case Kind::Boolean:
      return value.is_boolean();
    case Kind::Scalar:
      return value.is_string() || value.is_number() || value.is_boolean();
    case Kind::TextOrInteger:
      return value.is_string() || value.is_number_integer();
  }
  return false;
}

void expectKind(const Json& value, Kind kind, const std::string& path) {
  if (!isKind(value, kind)) {
    throw Failure(path + ": expected " + kindName(kind) + ", found " + std::string(value.type_name()));
  }
}

std::string join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

struct Field {
  const char* name;
  Kind kind;
  bool required = false;
};

// Checks the fields of the object at `path` that are present (and that the required ones are).
const Json& checkObject(const Json& value, const std::string& path, std::initializer_list<Field> fields) {
  expectKind(value, Kind::Object, path);
  for (const Field& field : fields) {
    std::string at = join(path, field.name);
    if (!value.contains(field.name)) {
      if (field.required) throw Failure(at + ": missing");
      continue;
    }
    expectKind(value[field.name], field.kind, at);
  }
  return value;
}

void checkEach(const Json& parent, const char* key, const std::string& path,
               const std::function<void(const Json&, const std::string&)>& check) {
  if (!parent.contains(key)) return;
  std::size_t i = 0;
  for (const auto& element : parent[key]) {
    check(element, join(path, key) + "[" + std::to_string(i) + "]");
    ++i;
  }
}

void checkShape(const Json& fixture) {
  expectKind(fixture, Kind::Object, "the fixture");
  static const char* const kTopLevel[] = {"notesIni", "idFiles", "servers", "databases"};
  for (const auto& [key, value] : fixture.items()) {
    if (std::find(std::begin(kTopLevel), std::end(kTopLevel), key) == std::end(kTopLevel)) {
      throw Failure("unknown top-level key \"" + key +
                    "\" (a fixture has notesIni, idFiles, servers, databases)");
    }
  }
  checkObject(fixture, "",
              {{"notesIni", Kind::Object},
               {"idFiles", Kind::Array},
               {"servers", Kind::Array},
               {"databases", Kind::Array}});
  if (fixture.contains("notesIni")) {
    for (const auto& [name, value] : fixture["notesIni"].items())
      expectKind(value, Kind::Scalar, "notesIni." + name);
  }
  checkEach(fixture, "idFiles", "", [](const Json& id, const std::string& path) {
    checkObject(id, path,
                {{"path", Kind::Text, true},
                 {"name", Kind::Text, true},
                 {"password", Kind::Text},
                 {"iterations", Kind::Integer},
                 {"passwordHash", Kind::Object}});
    if (id.contains("passwordHash")) {
      checkObject(
          id["passwordHash"], path + ".passwordHash",
          {{"salt", Kind::Text, true}, {"hash", Kind::Text, true}, {"iterations", Kind::Integer, true}});
      if (id.contains("password")) throw Failure(path + ": password and passwordHash exclude each other");
    }
  });
  checkEach(fixture, "servers", "",
            [](const Json& server, const std::string& path) { expectKind(server, Kind::Text, path); });
  checkEach(fixture, "databases", "", [](const Json& database, const std::string& path) {
    checkObject(database, path,
                {{"path", Kind::Text, true},
                 {"server", Kind::Text},
                 {"title", Kind::Text},
                 {"format", Kind::Text},
                 {"views", Kind::Array},
                 {"notes", Kind::Array}});
    checkEach(database, "views", path, [](const Json& view, const std::string& at) {
      checkObject(view, at,
                  {{"title", Kind::Text, true},
                   {"selection", Kind::Text},
                   {"columns", Kind::Array},
                   {"flags", Kind::Text},
                   {"viewFlags", Kind::Text}});
    });
    checkEach(database, "notes", path, [](const Json& note, const std::string& at) {
      checkObject(note, at,
                  {{"class", Kind::TextOrInteger},
                   {"unid", Kind::Text},
                   {"profile", Kind::Object},
                   {"folders", Kind::Array},
                   {"items", Kind::Array}});
      if (note.contains("profile")) {
        checkObject(note["profile"], at + ".profile", {{"name", Kind::Text, true}, {"user", Kind::Text}});
      }
      checkEach(note, "folders", at,
                [](const Json& folder, const std::string& where) { expectKind(folder, Kind::Text, where); });
      checkEach(note, "items", at, [](const Json& item, const std::string& where) {
        checkObject(item, where,
                    {{"name", Kind::Text, true},
                     {"type", Kind::Text, true},
                     {"summary", Kind::Boolean},
                     {"flags", Kind::Integer},
                     {"ranges", Kind::Array}});
      });
    });
  });
}

// ID files are found anywhere in the data folder outside the database folders.
bool isIdFile(const fs::path& path) {
  std::string extension = path.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".id";
}

Json dumpIdFiles(const fs::path& base) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it.depth() == 0 && it->is_directory() &&
        (it->path().filename() == "local" || it->path().filename() == "servers")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && isIdFile(it->path())) found.push_back(fs::relative(it->path(), base));
  }
  std::sort(found.begin(), found.end());
  Json ids = Json::array();
  for (const auto& relative : found) {
    std::string name;
    std::optional<IdPasswordRecord> record;
    if (!readIdFile((base / relative).string(), &name, &record)) continue;
    Json id{{"path", relative.generic_string()}, {"name", toUtf8(name)}};
    if (record)
      id["passwordHash"] = {
          {"salt", record->salt}, {"hash", record->hash}, {"iterations", record->iterations}};
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

bool loadFixture(const std::string& jsonText, const std::string& dataDirectory, std::string* error) {
  try {
    Json fixture = Json::parse(jsonText);
    checkShape(fixture);
    createPrivateFolders(fs::path(dataDirectory) / "local");
    if (!fs::is_directory(fs::path(dataDirectory) / "local"))
      throw Failure("the data folder cannot be created");
    {
      std::ofstream ini(fs::path(dataDirectory) / "notes.ini", std::ios::binary | std::ios::trunc);
      ini << "[Notes]\r\n";
      Json variables = fixture.value("notesIni", Json::object());
      for (const auto& [name, value] : variables.items()) {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (name.find_first_of("=\r\n") != std::string::npos ||
            text.find_first_of("\r\n") != std::string::npos) {
          throw Failure("notes.ini variable " + name + " holds a line break or '='");
        }
        ini << name << "=" << toLmbcs(text) << "\r\n";
      }
      if (!ini.good()) throw Failure("notes.ini cannot be written");
    }
    for (const auto& server : fixture.value("servers", Json::array())) {
      std::string name = toLmbcs(server.get<std::string>());
      std::string folder = serverFolder(name);
      if (folder.empty() || folder == "." || folder == ".." || folder.find('\\') != std::string::npos) {
        throw Failure("bad server name " + server.dump());
      }
      fs::path dir = fs::path(dataDirectory) / "servers" / folder;
      createPrivateFolders(dir);
      if (!fs::is_directory(dir))
        throw Failure("the folder of server " + server.dump() + " cannot be created");
      std::ofstream(dir / ".server", std::ios::binary | std::ios::trunc) << name;
    }
    withDataFolder(dataDirectory, [&] {
      for (const auto& database : fixture.value("databases", Json::array())) loadDatabase(database);
    });
    for (const auto& id : fixture.value("idFiles", Json::array())) {
      fs::path rel(id.at("path").get<std::string>());
      if (rel.is_absolute() || rel.lexically_normal().string().rfind("..", 0) == 0) {
        throw Failure("ID file path must stay inside the data folder");
      }
      std::string path = (fs::path(dataDirectory) / rel).string();
      std::string name = toLmbcs(id.at("name").get<std::string>());
      if (id.contains("passwordHash")) {
        // A dump loaded back: the stored record, since the password itself is never kept.
        const Json& hash = id["passwordHash"];
        IdPasswordRecord record{hash["salt"].get<std::string>(), hash["hash"].get<std::string>(),
                                hash["iterations"].get<int>()};
        check(restoreIdFile(path, name, &record), "ID file " + rel.string());
      } else {
        std::string password = id.value("password", "");
        check(createIdFile(path, name, id.contains("password") ? password.c_str() : nullptr,
                           id.value("iterations", 100000)),
              "ID file " + rel.string());
      }
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool dumpDataFolder(const std::string& dataDirectory, std::string* jsonText, std::string* error) {
  try {
    Json out;
    fs::path base(dataDirectory);
    std::error_code missing;
    if (!fs::exists(base, missing)) throw Failure(dataDirectory + ": no such folder");
    if (!fs::is_directory(base, missing)) throw Failure(dataDirectory + ": not a folder");
    Json ini = Json::object();
    {
      std::ifstream in(base / "notes.ini", std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0) ini[line.substr(0, eq)] = toUtf8(line.substr(eq + 1));
      }
    }
    out["notesIni"] = ini;
    out["idFiles"] = dumpIdFiles(base);
    Json servers = Json::array();
    std::vector<std::pair<std::string, fs::path>> roots = {{"", base / "local"}};
    std::error_code ec;
    if (fs::is_directory(base / "servers", ec)) {
      std::vector<fs::path> dirs;
      for (const auto& entry : fs::directory_iterator(base / "servers")) {
        if (entry.is_directory()) dirs.push_back(entry.path());
      }
      std::sort(dirs.begin(), dirs.end());
      for (const auto& dir : dirs) {
        std::ifstream nameFile(dir / ".server", std::ios::binary);
        std::string name((std::istreambuf_iterator<char>(nameFile)), std::istreambuf_iterator<char>());
        if (name.empty()) name = dir.filename().string();
        servers.push_back(toUtf8(name));
        roots.emplace_back(name, dir);
      }
    }
    out["servers"] = servers;
    Json databases = Json::array();
    withDataFolder(dataDirectory, [&] {
      for (const auto& [server, root] : roots) {
        if (!fs::is_directory(root, ec)) continue;
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
          if (!entry.is_regular_file()) continue;
          std::string name = entry.path().filename().string();
          if (name[0] == '.' || name.ends_with("-wal") || name.ends_with("-shm") ||
              name.ends_with("-journal")) {
            continue;
          }
          std::string relative = fs::relative(entry.path(), root).string();
          for (auto& c : relative) {
            if (c == '/') c = '\\';
          }
          files.push_back(relative);
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) databases.push_back(dumpDatabase(server, file));
      }
    });
    out["databases"] = databases;
    *jsonText = out.dump(2) + "\n";
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace notes::fixture
