#include "trash/trash.h"

#include <gtest/gtest.h>
