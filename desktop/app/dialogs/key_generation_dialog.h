// Makes 32 bytes of new key material from the user's cursor movements while
// showing how far the collection has come. The entropy collector's thread
// reports through the two callbacks; they post to the dialog, and the lock
// keeps them off the dialog once it began to close.
#pragma once

#include <array>
#include <cstdint>

#include "kvn/critical_section_lock.h"
#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;
class EntropyCollector;

inline constexpr int kKeyGenerationTemplate = 115;
inline constexpr int kIdKeyGenerationText = 1075;
inline constexpr int kIdKeyGenerationProgress = 1076;
inline constexpr std::size_t kKeyMaterialBytes = 32;

class KeyGenerationDialog final : public ui::Dialog {
 public:
  // A null collector uses the process-wide one.
  explicit KeyGenerationDialog(ApplicationController& controller, EntropyCollector* collector = nullptr);
  ~KeyGenerationDialog() override;

  // True when 32 bytes of key material were written to `output`; otherwise
  // `output` is untouched: Cancel, Enter before the collection completed, or
  // a collection that failed, which ends the dialog by itself.
  bool run(win::HWND owner, std::uint8_t* output);

 protected:
  bool onInitDialog() override;
  void onOK() override;
  void onCancel() override;

 private:
  static int progressCallback(void* context, int percent);
  static int doneCallback(void* context, int result);

  ApplicationController& _controller;
  EntropyCollector& _collector;
  kvn::CriticalSectionLock _lock;
  std::array<std::uint8_t, kKeyMaterialBytes> _key{};
  std::uint8_t* _output = nullptr;
  bool _generated = false;  // the collection completed
  bool _delivered = false;  // the key material was copied to the output
  bool _alive = false;
  win::HWND _window = nullptr;
};

}  // namespace qvconfig
