// The controller classes. Every context pointer the program hands to a
// plug-in callback is one of these small objects; each knows the
// ApplicationController, which owns them all.
#pragma once

#include <string>

#include "win/types.h"

namespace qvconfig {

class ApplicationController;

class Controller {
 public:
  Controller() = default;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  virtual ~Controller() = default;

  // The locale text of `id`; empty when the string is missing.
  [[nodiscard]] virtual std::u16string getString(int id) = 0;
};

class CallbackController : public Controller {
 public:
  explicit CallbackController(ApplicationController& application) : _application(application) {}
  [[nodiscard]] std::u16string getString(int id) override;
  // The main dialog's window (null before it exists); safe on any thread.
  [[nodiscard]] win::HWND mainWindow() const;
  [[nodiscard]] ApplicationController& application() const { return _application; }

 private:
  ApplicationController& _application;
};

// The context of every link callback.
class LinkCallbackController final : public CallbackController {
 public:
  using CallbackController::CallbackController;
};

// The context of the server callbacks.
class MailServerCallbackController final : public CallbackController {
 public:
  using CallbackController::CallbackController;
};

}  // namespace qvconfig
