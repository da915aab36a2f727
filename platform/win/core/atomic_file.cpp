#include "win/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "win/debug.h"
#include "win/fd.h"

namespace win {
namespace {

std::atomic<AtomicWriteProbe> gProbe{nullptr};

// True when the step may run; otherwise errno holds the probe's answer.
bool stepAllowed(AtomicWriteStep step, const std::string& target) {
  const AtomicWriteProbe probe = gProbe.load(std::memory_order_acquire);
  if (probe == nullptr) return true;
  if (const int error = probe(step, target); error != 0) {
    errno = error;
    return false;
  }
  return true;
}

// A rename reaches the disk only with its folder: without this a crash after
// a reported success could bring the old file back.
int syncFolderOf(const std::string& target) {
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// What a temporary's name adds to its stem: the mark, a process id and a
// counter (ten digits each at most) and the dash between them.
constexpr std::size_t kTemporarySuffixRoom = kTemporaryMark.size() + 10 + 1 + 10;

// The start of the target's name its temporaries' names begin with: the whole
// name, or as much of a long one as leaves room for the suffix within the
// file system's limit on one name, never cutting into a UTF-8 character. A
// target whose name is near that limit can then still be written.
std::string_view temporaryStem(std::string_view targetName) {
  constexpr std::size_t kRoom = NAME_MAX - kTemporarySuffixRoom;
  if (targetName.size() <= kRoom) return targetName;
  std::size_t cut = kRoom;
  while (cut > 0 && (static_cast<unsigned char>(targetName[cut]) & 0xC0U) == 0x80U) --cut;
  return targetName.substr(0, cut);
}

// A name beside the target no other writer picks: the process id and a
// counter, created exclusively.
UniqueFd createTemporary(const std::string& target, mode_t mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::size_t nameStart = target.rfind('/') + 1;  // 0 when there is no folder
  const std::string stem =
      target.substr(0, nameStart) + std::string(temporaryStem(std::string_view(target).substr(nameStart)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// Takes a run of digits from the front of `text`; false when there is none.
bool takeDigits(std::string_view& text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  text.remove_prefix(count);
  return count > 0;
}

// True for exactly the names createTemporary gives `targetName`'s temporaries.
bool isTemporaryNameOf(std::string_view name, std::string_view targetName) {
  const std::string_view stem = temporaryStem(targetName);
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (!name.starts_with(kTemporaryMark)) return false;
  name.remove_prefix(kTemporaryMark.size());
  if (!takeDigits(name) || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  return takeDigits(name) && name.empty();
}

}  // namespace

void RemoveLeftTemporaries(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string targetName = target.filename().string();
  const std::filesystem::path parent = target.parent_path();
  UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* entries = folder ? ::fdopendir(folder.get()) : nullptr;
  if (entries == nullptr) return;
  (void)folder.release();  // the listing owns it now
  // Entries are checked and removed by name within the folder, never
  // through a link.
  const int at = ::dirfd(entries);
  while (const dirent* entry = ::readdir(entries)) {
    if (!isTemporaryNameOf(entry->d_name, targetName)) continue;
    struct stat st {};
    if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    (void)::unlinkat(at, entry->d_name, 0);
  }
  ::closedir(entries);
}

void SetAtomicWriteProbe(AtomicWriteProbe probe) noexcept { gProbe.store(probe, std::memory_order_release); }

int WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options) {
  std::string target = path;
  std::optional<mode_t> mode = options.mode;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (!mode) mode = existing.st_mode & 07777;
    if (options.followLink) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
  }
  std::string temporary;
  if (!stepAllowed(AtomicWriteStep::create, target)) return errno;
  UniqueFd fd = createTemporary(target, mode.value_or(options.newFileMode), temporary);
  if (!fd) return errno;
  struct stat written {};
  const bool ok = (!mode || ::fchmod(fd.get(), *mode) == 0) && stepAllowed(AtomicWriteStep::write, target) &&
                  WriteAll(fd.get(), bytes) && stepAllowed(AtomicWriteStep::sync, target) &&
                  ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &written) == 0 && fd.close() == 0 &&
                  stepAllowed(AtomicWriteStep::rename, target) &&
                  ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return error != 0 ? error : EIO;
  }
  if (options.written) *options.written = written;
  // The new file is in place: every reader sees it from now on, so the write
  // has taken effect whatever the folder's sync says. Calling it failed would
  // have the caller report a change as not made that every later read finds;
  // putting the old file back would need another rename whose folder sync can
  // fail the same way. A failed sync leaves only the crash case open, where
  // the old file or the new one comes back whole.
  int folderError = 0;
  if (!stepAllowed(AtomicWriteStep::syncFolder, target))
    folderError = errno;
  else
    folderError = syncFolderOf(target);
  if (folderError != 0) {
    const std::string line =
        target + ": replaced, but its folder could not be synced: " + std::strerror(folderError) + "\n";
    OutputDebugStringA(line.c_str());
  }
  return 0;
}

}  // namespace win
