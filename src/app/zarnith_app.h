// The start-up and shut-down of the window program.
#pragma once

#include "app/single_instance.h"

// Runs the program once a QApplication exists: the single-instance check, the clock, the update
// check, then the configuration, the mixer and the main window until it exits.
class CZarnithApp {
  public:
    // False in every case: the process ends when it returns. A running instance is brought
    // forward with `launchToken`.
    bool InitInstance(const ActivationToken& launchToken);

  private:
    CSingleInstance instance_;
};
