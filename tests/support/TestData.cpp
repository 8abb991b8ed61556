// SPDX-License-Identifier: MIT
#include "TestData.h"
