// qvstore: create a Notes or MAPI data folder from a readable fixture file,
// or dump a data folder as the same JSON, so that a person can see what the
// system read and wrote.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mapi_store.h"
#include "notes/fixture.h"

namespace {

int usage() {
  std::cerr << "usage: qvstore load <fixture.json> <data-folder>\n"
               "       qvstore dump <data-folder> [<output.json>]\n"
               "A fixture of kind \"mapi\" (and a folder with MAPI data) is an Exchange data folder.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  std::string error;
  if (command == "load" && argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::cerr << "qvstore: cannot read " << argv[2] << "\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (qvstore::isMapiFixture(text.str())) return qvstore::loadMapi(text.str(), argv[3]);
    if (!notes::fixture::loadFixture(text.str(), argv[3], &error)) {
      std::cerr << "qvstore: " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "dump" && (argc == 3 || argc == 4)) {
    std::string json;
    if (qvstore::isMapiDataFolder(argv[2])) {
      if (int code = qvstore::dumpMapi(argv[2], &json)) return code;
    } else if (!notes::fixture::dumpDataFolder(argv[2], &json, &error)) {
      std::cerr << "qvstore: " << error << "\n";
      return 1;
    }
    if (argc == 4) {
      std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
      out << json;
      if (!out.good()) {
        std::cerr << "qvstore: cannot write " << argv[3] << "\n";
        return 1;
      }
    } else {
      std::cout << json;
    }
    return 0;
  }
  return usage();
}
