#pragma once
// A count as a person reads it: "1 file", "3 files", "0 files". The one
// function for it lives in state/worte.h.
#include "state/worte.h"
