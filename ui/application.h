#pragma once

namespace gleanwell {

// Names the program to the desktop (name, version, desktop file) and maps
// Verdana to a font the system has. Called once the QApplication exists, by
// main() and by the window-title test, so both show the same titles.
void setUpApplication();

} // namespace gleanwell
