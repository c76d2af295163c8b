// engines/result.h
//
// The program's error values (base/result.h) under the program's namespace.
#pragma once

#include "base/result.h"

namespace db_client {

using base::fail;
using base::Result;
using base::Status;

}  // namespace db_client
