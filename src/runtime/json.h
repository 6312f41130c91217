#pragma once

#include <nlohmann/json.hpp>

// Every JSON value of the launcher keeps the order of its object members.
using Json = nlohmann::ordered_json;
