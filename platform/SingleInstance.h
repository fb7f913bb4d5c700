#pragma once
// One running copy per user and session. The first copy holds the claim for its whole run and
// listens for show requests; a later copy finds the claim taken and asks the first to show its
// main window. Another user's copy never blocks this user's.

#include <chrono>
#include <functional>

class ISingleInstance {
 public:
  virtual ~ISingleInstance() = default;

  enum class Claim {
    First,        // this copy holds the claim until the object is destroyed
    AlreadyHeld,  // another copy of this user runs
    Unavailable,  // the claim could not be checked (no usable runtime folder): run anyway
  };
  // Before: nothing held. After First: the claim is held and show requests are served on the
  // calling thread's event loop through the handler.
  virtual Claim TryClaim(std::function<void()> onShowRequest) = 0;

  // For a copy that found the claim held: asks the running copy to show, restore, raise and
  // activate its main window. Waits at most `limit` for the running copy to take the request
  // (it may still be starting). False when nobody took it.
  virtual bool AskRunningCopyToShow(std::chrono::milliseconds limit) = 0;
};
