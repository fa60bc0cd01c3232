// The window front end on Qt: runs the controller in the program's window until the dialog
// ends (face/window_run.h tells the calls).
#pragma once

#include "face/window_run.h"

#include <string>

class CUpdateDlg;
class CUpdateWindow;

// Shows the window, waits until it is on the screen and painted, then starts the controller
// on `updateFile` (empty: no file). The device is first asked after the first paint.
void StartWhenShown(CUpdateWindow& window, CUpdateDlg& dlg, const std::string& updateFile);
