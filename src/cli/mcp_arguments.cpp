// Readers for MCP tool arguments, and the file tests the tools share.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/mcp_server.h"
#include "scene/media_files.h"
#include "scene/model_search.h"

namespace fs = std::filesystem;

namespace vexa::mcp {
namespace {

const Json* findArgument(const Json& arguments, const std::string& key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

int32_t clampToInt32(double value) {
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (!(value > lo)) return std::numeric_limits<int32_t>::min();
    if (!(value < hi)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(value));
}

// "~" and "~/..." name the home folder; "~name" is left as typed.
std::string expandHome(const std::string& text) {
    if (text.empty() || text[0] != '~') return text;
    if (text.size() > 1 && text[1] != '/') return text;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return text;
    return std::string(home) + text.substr(1);
}

}  // namespace

bool boolArg(const Json& arguments, const std::string& key) {
    const Json* value = findArgument(arguments, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> stringArg(const Json& arguments, const std::string& key) {
    const Json* value = findArgument(arguments, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<int32_t> intArg(const Json& arguments, const std::string& key) {
    const Json* value = findArgument(arguments, key);
    if (!value) return std::nullopt;
    if (value->is_number()) return clampToInt32(value->get<double>());
    if (value->is_string()) {
        const long n = std::strtol(value->get_ref<const std::string&>().c_str(), nullptr, 10);
        return clampToInt32(static_cast<double>(n));
    }
    return std::nullopt;
}

std::optional<gs::Technique> techniqueArg(const Json& arguments) {
    const auto text = stringArg(arguments, "technique");
    if (!text) return std::nullopt;
    gs::Technique technique = gs::Technique::Vanilla;
    if (!gs::parseTechnique(*text, technique)) throw Failure{"technique must be \"vanilla\" or \"mcmc\"."};
    return technique;
}

std::string pathArg(const Json& arguments, const std::string& key) {
    const auto text = stringArg(arguments, key);
    if (!text) throw Failure{key + " is required"};
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(expandHome(*text)), ec);
    if (ec) path = fs::path(expandHome(*text));
    std::string result = path.lexically_normal().string();
    while (result.size() > 3 && (result.back() == '/' || result.back() == '\\')) result.pop_back();
    return result;
}

bool hasCapture(const std::string& folder) {
    if (!gs::colmap::findModelDir(folder).empty()) return true;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string path = it->path().string();
        if (isImageFile(path)) return true;
        if (isVideoFile(path) && lowerExtension(path) != ".lrv") return true;
    }
    return false;
}

}  // namespace vexa::mcp
