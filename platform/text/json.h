#pragma once
#include <nlohmann/json.hpp>

#include "platform/text/json_fwd.h"
