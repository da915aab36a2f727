// The progress receiver of the calendar bulk load. The desktop program's
// connection progress dialog implements it and hands it to the server
// plug-in's getNextCicalBlock slot; the plug-in reports through it while it
// prepares and hands out the calendar blocks. Only stopRequested returns
// anything the plug-in reads, and the plug-in never keeps the pointer past
// the call.
#pragma once

namespace kvn {

class CalendarUploadListener {
 public:
  // Shows the calendar-preparation status text.
  virtual void showUploadStatus() = 0;
  // The same status text with a count of entries prepared so far.
  virtual void showUploadCount(int count) = 0;
  // Sets the progress bar to its upper bound.
  virtual void fillProgress() = 0;
  // Progress range 0..total with a step of 1.
  virtual void setProgressRange(int total) = 0;
  // Progress position 0.
  virtual void resetProgress() = 0;
  // Advances the progress bar by one step (a plug-in that encodes the whole
  // calendar up front counts its entries with this).
  virtual void stepProgress() = 0;
  // Asked between calendar entries while a call prepares many of them: true
  // when the program is ending and needs the call back before it releases
  // what the call uses. The plug-in then stops preparing and hands out no
  // block.
  virtual bool stopRequested() { return false; }

 protected:
  // Never deleted through this interface: the program owns the dialog.
  ~CalendarUploadListener() = default;
};

// A receiver that shows nothing, for a load run without a progress display
// (tests, benchmarks); override what is to be watched.
class SilentUploadListener : public CalendarUploadListener {
 public:
  void showUploadStatus() override {}
  void showUploadCount(int) override {}
  void fillProgress() override {}
  void setProgressRange(int) override {}
  void resetProgress() override {}
  void stepProgress() override {}
};

}  // namespace kvn
