// The page controllers: each moves one settings page's values between the
// page and the server plug-in's call table. The ApplicationController loads
// every page through its controller on refresh and writes every page back
// through it on apply; the pages never call the plug-in themselves.
//
// Results: 0 success, otherwise the first failing slot's result (or -1
// where a controller says so). Apply on a page without changes does nothing
// and returns 0. A page's changes stay modified through its apply: a plug-in
// may only stage them until its commit, and a failed commit keeps nothing,
// so the ApplicationController clears them (applyStored) only once the mail
// server has stored the apply.
#pragma once

#include <string>

#include "controllers/controller.h"
#include "kvn/server_call_table.h"

namespace qvconfig {

class DesktopPage;

class PageController : public Controller {
 public:
  explicit PageController(ApplicationController& application) : _application(application) {}

  [[nodiscard]] std::u16string getString(int id) override;
  // The page holds changes that are not applied yet.
  [[nodiscard]] virtual bool isModified() const;
  // Fills the page from the plug-in.
  virtual int load() = 0;
  // Nothing in the program asks; kept for symmetry with apply.
  [[nodiscard]] virtual bool canApply() { return true; }
  // Writes the page's changes to the plug-in; they stay pending.
  virtual int apply() = 0;
  // The page's topic in the help file.
  [[nodiscard]] virtual const char* helpTopic() const = 0;
  // The mail server has stored the apply: the page's changes are done.
  virtual void applyStored();
  // What the user is told when this page's apply failed: why, where the
  // controller knows it, else string 2105.
  [[nodiscard]] virtual std::u16string applyFailureText();
  // What the user is told when a changed text of the page holds characters
  // that the ANSI code page, in which the plug-in takes it, cannot hold (it
  // names the field); empty when every text fits. Asked of every changed
  // page before anything is sent, so that such an apply stores nothing.
  [[nodiscard]] virtual std::u16string unheldTextRefusal() { return {}; }
  // Takes the text typed into a field that checks it only when it loses the
  // focus, as losing it would: an apply may come while the field still has
  // the focus (the close's question, a connect). Asked of every page first.
  virtual void takeTypedText() {}

  void bindPage(DesktopPage& page);
  [[nodiscard]] DesktopPage* page() const { return _page; }
  [[nodiscard]] ApplicationController& application() const { return _application; }
  // The ApplicationController's copy of the server call table.
  [[nodiscard]] const kvn::ServerCallTable& server() const;

  // setAutoSignature (slot 27) with the text: the General page's default signature.
  int setAutoSignature(const char* text) const;

 private:
  ApplicationController& _application;
  DesktopPage* _page = nullptr;
};

}  // namespace qvconfig
