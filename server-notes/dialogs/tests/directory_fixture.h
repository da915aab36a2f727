// A seeded Notes data folder for the dialogs: Jane Doe's session data plus a
// local address book and the server's directory, each with the
// people-and-groups view, and the locale texts of the plug-in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "notes/security.h"
#include "session_fixture.h"
#include "win/module.h"

namespace qvnotes::test {

inline constexpr const char* kPeopleView =
    R"json({"title": "($VIMPeopleAndGroups)", "selection": "@IsAvailable(SortKey)", "columns": ["SortKey"]})json";

inline nlohmann::json text(const char* name, const std::string& value) {
  return {{"name", name}, {"type", "text"}, {"value", value}};
}

// `extra` is a list, not a json value: a one-element braced json value is an
// array under GCC but a copy of that element under clang.
inline nlohmann::json person(const std::string& first, const std::string& last,
                             std::vector<nlohmann::json> extra = {}) {
  nlohmann::json items = nlohmann::json::array({text("Form", "Person"), text("Type", "Person"),
                                                text("SortKey", first + " " + last), text("FirstName", first),
                                                text("LastName", last)});
  for (auto& item : extra) items.push_back(std::move(item));
  return {{"items", items}};
}

inline nlohmann::json group(const std::string& name, const std::string& members) {
  return {
      {"items", nlohmann::json::array({text("Form", "Group"), text("Type", "Group"), text("SortKey", name),
                                       text("ListName", name), text("Members", members)})}};
}

// The client's book: five people and two groups, sorted by first name.
inline nlohmann::json clientPeople() {
  nlohmann::json fullName = {
      {"name", "FullName"}, {"type", "textlist"}, {"value", {"CN=Ann Adams/O=Acme", "Ann Adams"}}};
  return nlohmann::json::array(
      {person("Ann", "Adams",
              {fullName, text("InternetAddress", "ann@acme.example"), text("Comment", "Met at the fair"),
               text("Title", "Dr"), text("CompanyName", "Acme"),
               text("OfficeStreetAddress", std::string("1 Main St\0Floor 2\0Suite 5", 25)),
               text("OfficeCity", "Springfield")}),
       person("Bob", "Baker", {text("MailAddress", "bob@mail.example"), text("FullName", "Bob Baker")}),
       person("Cy", "Carter", {text("FullName", "CN=Cy Carter/O=Acme")}), person("Dee", "Dunn"),
       group("Sales", "a; b; c"), person("Sam", "Smith", {text("InternetAddress", "sam@acme.example")}),
       person("Sue", "Stone", {text("InternetAddress", "sue@acme.example")}), group("Trailing", "x;; y;")});
}

// Jane Doe's data with both books; `serverBook` false leaves the server
// without a directory; `idPassword` protects her ID file.
inline nlohmann::json directoryData(bool serverBook = true, const std::string& idPassword = "") {
  nlohmann::json data = nlohmann::json::parse(sessionFixtureJson(accountItems(kUser, ""), idPassword));
  data["notesIni"]["names"] = "names.nsf";
  for (auto& db : data["databases"]) {
    if (db["path"] == "names.nsf") {
      db["views"].push_back(nlohmann::json::parse(kPeopleView));
      for (auto& note : clientPeople()) db["notes"].push_back(note);
    }
  }
  if (serverBook) {
    nlohmann::json serverFullName = {
        {"name", "FullName"}, {"type", "textlist"}, {"value", {"CN=Zoe Zimmer/O=Acme", "Zoe Zimmer"}}};
    data["databases"].push_back(
        {{"server", kServer},
         {"path", "names.nsf"},
         {"title", "Acme Directory"},
         {"views", nlohmann::json::array({nlohmann::json::parse(kPeopleView)})},
         {"notes", nlohmann::json::array(
                       {person("Zoe", "Zimmer", {serverFullName, text("Comment", "Server comment")})})}});
  }
  return data;
}

class DirectoryFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    _locale = win::LoadLibraryA(QVI18NNOTES_PATH);
    ASSERT_NE(_locale, nullptr);
  }
  void TearDown() override {
    SessionFixture::TearDown();
    if (_locale != nullptr) win::FreeLibrary(_locale);
  }

  nlohmann::json directoryJson(bool serverBook = true, const std::string& idPassword = "") {
    return directoryData(serverBook, idPassword);
  }
  void seedDirectory(bool serverBook = true, const std::string& idPassword = "") {
    seed(directoryJson(serverBook, idPassword).dump());
  }

  win::HMODULE _locale = nullptr;
};

}  // namespace qvnotes::test
