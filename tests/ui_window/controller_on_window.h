// The controller on a window and its loop, put together as the program's composition root
// does: the loop hands the posted commands to the controller. The controller must be
// destroyed before the loop runs again.
#pragma once

#include <memory>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "ui/update_window.h"

inline std::unique_ptr<CUpdateDlg> ControllerOn(CUpdateWindow& window, CEventLoop& loop) {
    auto dlg = std::make_unique<CUpdateDlg>(window, loop);
    loop.SetCommandHandler([dlg = dlg.get()](int id) { dlg->OnCommand(id); });
    window.Attach(*dlg);
    return dlg;
}
