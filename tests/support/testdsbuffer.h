// TestDsBuffer: the in-memory stand-in for the data-stream reply buffer of the dispatch layer,
// for tests that write reply items.
#pragma once

#include "services/buffer/memorydsbuffer.h"

using TestDsBuffer = QSXMemoryDsBuffer;
