#pragma once
// Marks a text of the core that the window shows, so that the window's
// translation tool (lupdate, told of this name by src/CMakeLists.txt) lists
// it under `context`; the window translates it with that context when it
// shows it. The core itself keeps the English text and no Qt.
#define KVST_TRANSLATE_NOOP(context, text) text
