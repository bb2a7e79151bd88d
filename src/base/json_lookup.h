// Tolerant typed reads of JSON object members: a missing key, a value that is
// not an object, a wrong type or a number out of the wanted range all give
// the fallback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa {

// Booleans only.
bool readJsonBool(const nlohmann::json& object, const char* key, const bool& fallback);
// Booleans (0 or 1) and numbers; fractions are truncated toward zero.
int readJsonInt(const nlohmann::json& object, const char* key, const int& fallback);
// Numbers only.
double readJsonDouble(const nlohmann::json& object, const char* key, const double& fallback);
// Booleans (0 or 1) and numbers.
float readJsonFloat(const nlohmann::json& object, const char* key, const float& fallback);
// Non-negative numbers; fractions are truncated.
uint64_t readJsonUint64(const nlohmann::json& object, const char* key, const uint64_t& fallback);
// Strings only.
std::string readJsonString(const nlohmann::json& object, const char* key, const std::string& fallback);
// An array whose every element reads as a float.
std::vector<float> readJsonFloatList(const nlohmann::json& object, const char* key, const std::vector<float>& fallback);
// An array of strings.
std::vector<std::string> readJsonStringList(const nlohmann::json& object, const char* key,
                                            const std::vector<std::string>& fallback);

}  // namespace vexa
