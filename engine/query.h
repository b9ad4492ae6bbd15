// Questions to the engine that are not key operations.
#pragma once

#include "error.h"

// The engine's "--version" output as a new text (free() it).
engine_error engine_version_text(char** text);
// Rebuilds the engine's key database cache.
engine_error keydb_rebuild_cache();
