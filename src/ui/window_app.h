// The window front end on Qt: runs the controller in the program's window until the dialog
// ends (face/window_run.h tells the calls).
#pragma once

#include "face/window_run.h"
