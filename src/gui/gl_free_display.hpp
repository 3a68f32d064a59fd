#pragma once

namespace kivo {

// Opens the GTK display and settles the web engine's display probe without loading any GL driver.
// Returns false when the display cannot be opened. Call once, before other threads start.
bool open_display_without_gl();

}  // namespace kivo
