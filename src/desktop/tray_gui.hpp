#pragma once
// The Qt side of the tray loop (declared without Qt types).

#include <string>

#include "desktop/tray_events.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

// `platforms`: the Qt platform plugins to try in order, "" for Qt's own choice.
int run_qt_tray_loop(TrayModel &model, TrayEvents &events, const std::string &platforms);

}  // namespace sorvendale
