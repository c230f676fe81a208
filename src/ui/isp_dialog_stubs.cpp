// Handlers whose real bodies arrive with the update path and the skin. Each is replaced by a
// file of its own; until then they do the least that keeps the window sound.
#include "isp_dialog.h"


