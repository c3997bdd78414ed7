// Limits of the tasks a worker child takes, shared with the requests that
// ask for them so that both sides refuse at the same edge. No dependencies.
#pragma once

#include <stdint.h>

// Steps one sweep may take (the swept values, each a full set of callbacks).
constexpr uint32_t MaxSweepSteps = 4096;
