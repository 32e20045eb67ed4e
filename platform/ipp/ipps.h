// The vector library's signal-processing functions: one header per family.
#pragma once

#include "IppTypes.h"
#include "IppsCore.h"
#include "IppsFft.h"
#include "IppsFir.h"
#include "IppsIir.h"
#include "IppsResample.h"
