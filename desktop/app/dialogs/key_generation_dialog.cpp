#include "dialogs/key_generation_dialog.h"

#include <algorithm>
#include <mutex>

#include "controllers/application_controller.h"
#include "qvconfig/entropy_collector.h"
#include "qvconfig/secure_bytes.h"

namespace qvconfig {

KeyGenerationDialog::KeyGenerationDialog(ApplicationController& controller, EntropyCollector* collector)
    : ui::Dialog(ui::DialogTemplate(kKeyGenerationTemplate, u"", 300, 120)
                     .add(ui::ControlKind::Static, kIdKeyGenerationText)
                     .add(ui::ControlKind::ProgressBar, kIdKeyGenerationProgress)
                     .add(ui::ControlKind::Button, ui::IDCANCEL)),
      _controller(controller),
      _collector(collector != nullptr ? *collector : EntropyCollector::instance()) {}

KeyGenerationDialog::~KeyGenerationDialog() {
  (void)_collector.stop();
  secureWipe(_key.data(), _key.size());
}

bool KeyGenerationDialog::run(win::HWND owner, std::uint8_t* output) {
  {
    std::lock_guard guard(_lock);
    secureWipe(_key.data(), _key.size());
    _generated = false;
    _delivered = false;
    _output = output;
    _alive = true;
  }
  (void)runModal(owner);
  {
    // The loop can also end without OK or Cancel (a quit message): the
    // collection is then still waiting for the cursor and is stopped here.
    std::lock_guard guard(_lock);
    _alive = false;
  }
  (void)_collector.stop();
  std::lock_guard guard(_lock);
  secureWipe(_key.data(), _key.size());
  return _delivered;
}

bool KeyGenerationDialog::onInitDialog() {
  progressBar(kIdKeyGenerationProgress).setRange(1, 100);
  setCaption(_controller.getString(2800));
  setItemText(kIdKeyGenerationText, _controller.getString(2801));
  setItemText(ui::IDCANCEL, _controller.getString(1001));
  _window = hwnd();
  if (_collector.start(_key.data(), _key.size(), &progressCallback, &doneCallback, this) !=
      kCollectorStarted) {
    std::lock_guard guard(_lock);
    _generated = false;
    win::PostMessageW(hwnd(), win::WM_CLOSE, 0, 0);
  }
  return true;
}

int KeyGenerationDialog::progressCallback(void* context, int percent) {
  if (context == nullptr || percent > 100) return -1;
  auto* self = static_cast<KeyGenerationDialog*>(context);
  std::lock_guard guard(self->_lock);
  if (self->_alive) {
    (void)ui::postTask(self->_window, [self, percent] {
      std::lock_guard inner(self->_lock);
      if (self->_alive) (void)self->progressBar(kIdKeyGenerationProgress).setPos(percent);
    });
  }
  return 0;
}

int KeyGenerationDialog::doneCallback(void* context, int result) {
  if (context == nullptr) return -1;
  auto* self = static_cast<KeyGenerationDialog*>(context);
  if (result != kCollectorComplete)
    Log(qvlog::kLogFailure, "LM_2081\tKey generation ended without a key: %d", result);
  std::lock_guard guard(self->_lock);
  if (!self->_alive) return 0;
  // Only a complete collection delivers key material.
  if (result == kCollectorComplete) {
    self->_generated = true;
    (void)ui::postTask(self->_window, [self] {
      {
        std::lock_guard inner(self->_lock);
        if (!self->_alive) return;  // cancelled meanwhile
        (void)self->progressBar(kIdKeyGenerationProgress).setPos(100);
      }
      self->onCommand(ui::IDOK, ui::BN_CLICKED);
    });
  } else {
    // A failed collection (the cursor could not be read, the system refused
    // its randomness) will never make progress again: the dialog ends as a
    // Cancel would, instead of waiting for a key that cannot come.
    (void)ui::postTask(self->_window, [self] {
      {
        std::lock_guard inner(self->_lock);
        if (!self->_alive) return;  // closed meanwhile
      }
      self->onCommand(ui::IDCANCEL, ui::BN_CLICKED);
    });
  }
  return 0;
}

void KeyGenerationDialog::onOK() {
  {
    std::lock_guard guard(_lock);
    if (_generated && _output != nullptr) {
      std::copy(_key.begin(), _key.end(), _output);
      _delivered = true;
    }
    _alive = false;
  }
  endDialog(ui::IDOK);
}

void KeyGenerationDialog::onCancel() {
  {
    std::lock_guard guard(_lock);
    _generated = false;
    _alive = false;
  }
  // Outside the lock: the thread may be waiting for it in a callback.
  (void)_collector.stop();
  endDialog(ui::IDCANCEL);
}

}  // namespace qvconfig
