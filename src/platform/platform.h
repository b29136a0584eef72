// The driver's view of its two platform libraries: the IVI engine and VISA.
#pragma once

#include "ivi.h"
#include "visa.h"

#include "QUVEN.h"
