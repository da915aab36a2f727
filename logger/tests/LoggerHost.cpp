// A stand-in host program for the logger's tests: loads QVLogger.dll by path,
// runs the commands given on its command line through the exported Log, and
// exits. Tests copy it into a folder of their own, which then is the program
// folder the logger works from.
//
//   logger_host <QVLogger.dll> command...
//     log <level> <text>            Log(level, "%s", text)
//     fill <level> <count> <bytes>  count lines "LM_0600\tline <n> " padded with 'x' to bytes
//     threads <n> <lines> <bytes>   n threads, each logging lines "LM_0601\tthread <t> line <i> " padded
//     remove <path>                 removes a file or an empty folder
//     copy <from> <to>              copies a file
//     cwd                           prints the current directory
//     unload                        dlclose the library (no Log afterwards)
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qvlog/Log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string padded(std::string text, std::size_t bytes) {
  if (text.size() < bytes) {
    text.append(bytes - text.size(), 'x');
  }
  return text;
}

int afterUnload(const std::string& command) {
  (void)std::fprintf(stderr, "%s after unload\n", command.c_str());
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "usage: logger_host <QVLogger.dll> command...\n");
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    (void)std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 3;
  }
  auto log = reinterpret_cast<qvlog::LogFunction>(::dlsym(library, "Log"));
  if (log == nullptr) {
    (void)std::fprintf(stderr, "dlsym: %s\n", ::dlerror());
    return 4;
  }

  for (int i = 2; i < argc;) {
    const std::string command = argv[i++];
    auto next = [&i, argc, argv, &command]() -> const char* {
      if (i >= argc) {
        (void)std::fprintf(stderr, "missing argument for %s\n", command.c_str());
        std::exit(5);
      }
      return argv[i++];
    };
    if (command == "log") {
      if (library == nullptr || log == nullptr) {
        return afterUnload(command);
      }
      const int level = std::atoi(next());
      log(level, "%s", next());
    } else if (command == "fill") {
      if (library == nullptr || log == nullptr) {
        return afterUnload(command);
      }
      const int level = std::atoi(next());
      const int count = std::atoi(next());
      const auto bytes = static_cast<std::size_t>(std::atoi(next()));
      for (int n = 0; n < count; ++n) {
        log(level, "%s", padded("LM_0600\tline " + std::to_string(n) + " ", bytes).c_str());
      }
    } else if (command == "threads") {
      if (library == nullptr || log == nullptr) {
        return afterUnload(command);
      }
      const int threads = std::atoi(next());
      const int lines = std::atoi(next());
      const auto bytes = static_cast<std::size_t>(std::atoi(next()));
      std::vector<std::thread> workers;
      workers.reserve(threads > 0 ? static_cast<std::size_t>(threads) : 0);
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([=] {
          for (int n = 0; n < lines; ++n) {
            log(1, "%s",
                padded("LM_0601\tthread " + std::to_string(t) + " line " + std::to_string(n) + " ", bytes)
                    .c_str());
          }
        });
      }
      for (std::thread& worker : workers) {
        worker.join();
      }
    } else if (command == "remove") {
      std::error_code ignored;
      std::filesystem::remove(next(), ignored);
    } else if (command == "copy") {
      const char* from = next();
      std::error_code ignored;
      std::filesystem::copy_file(from, next(), ignored);
    } else if (command == "cwd") {
      std::printf("%s\n", std::filesystem::current_path().c_str());
    } else if (command == "unload") {
      if (library == nullptr || log == nullptr) {
        return afterUnload(command);
      }
#if defined(__SANITIZE_ADDRESS__)
      // The platform layer keeps process-lifetime singletons that become
      // unreachable once the library is unmapped; check for leaks while they
      // are still reachable (this also ends the check at exit).
      __lsan_do_leak_check();
#endif
      ::dlclose(library);
      library = nullptr;
      log = nullptr;
    } else {
      (void)std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 5;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 6;
}
