#pragma once

#include <cstdint>

class RunWindow;

// Asks the user firmware of the selected device to jump into its boot code: one raw 8-byte
// feature report, no reply. vid and pid only travel to the transfer. When the report cannot be
// sent, an error box without an owner holds the caller until it is closed; then false.
bool ReturnBootMode(RunWindow* window, uint16_t vid, uint16_t pid, int kind);
