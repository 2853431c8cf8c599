#pragma once
#include <nlohmann/json.hpp>

#include "platform/json_fwd.h"
