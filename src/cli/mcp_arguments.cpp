// Readers for MCP tool arguments, and the file tests the tools share.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/path_text.h"
#include "cli/mcp_server.h"
#include "project/setting_limits.h"
#include "scene/media_files.h"
#include "scene/model_search.h"

namespace fs = std::filesystem;

namespace vexa::mcp {
namespace {

// A key given as null counts as not given.
const Json* findArgument(const Json& arguments, const std::string& key) {
    // Arguments that are not an object read as if no key were given. The returned pointer reaches
    // into `arguments` and is valid only while that lives unchanged.
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

// JSON writers may send an integer as a float, so 7000.0 counts as whole while 7000.5 does not.
bool isWholeNumber(const Json& value) {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number;
}

bool hasType(const Json& value, const std::string& type) {
    if (type == "string") return value.is_string();
    if (type == "integer") return isWholeNumber(value);
    if (type == "boolean") return value.is_boolean();
    // A type not listed above passes unchecked, so a new type in a tool's schema needs its own
    // line here.
    return true;
}

std::string typeName(const std::string& type) { return type == "integer" ? "an integer" : "a " + type; }

// The whole number `value` within [low, high] as a long long.
bool numberWithin(const Json& value, long long low, long long high, long long& number) {
    // Unsigned comes first because is_number_integer is true for unsigned values too, and reading
    // one above the long long maximum as signed would give a wrong number.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<long long>::max())) return false;
        number = static_cast<long long>(n);
    } else if (value.is_number_integer()) {
        number = value.get<long long>();
    } else {
        const double n = value.get<double>();
        // Compared as doubles before the cast, since converting a double outside the range of long
        // long is undefined. The negated form also refuses NaN.
        if (!(n >= static_cast<double>(low) && n <= static_cast<double>(high))) return false;
        number = static_cast<long long>(n);
    }
    return number >= low && number <= high;
}

// "~" and "~/..." name the home folder; "~name" is left as typed.
std::string expandHome(const std::string& text) {
    if (text.empty() || text[0] != '~') return text;
    if (text.size() > 1 && text[1] != '/') return text;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return text;
    // substr(1) keeps the slash: with HOME set to /home/u, "~/caps" becomes /home/u/caps.
    return std::string(home) + text.substr(1);
}

}  // namespace

// Checks argument names and types against toolList, the tool descriptions with their input
// schemas. Missing required keys are not noticed here; pathArg reports those when a tool reads
// them. A tool name that is not in the list passes without any check.
void checkArguments(const std::string& tool, const Json& arguments) {
    static const Json catalogue = toolList();
    for (const Json& entry : catalogue) {
        if (entry["name"] != tool) continue;
        // These are const lookups, which need the key to exist, so each entry must carry a name
        // and an inputSchema with properties, and each property a type.
        const Json& properties = entry["inputSchema"]["properties"];
        // A misspelt key would otherwise be dropped without a word.
        if (arguments.is_object()) {
            for (const auto& [key, value] : arguments.items()) {
                if (properties.contains(key)) continue;
                std::string known;
                for (const auto& [name, property] : properties.items()) known += (known.empty() ? "" : ", ") + name;
                throw Failure{"Unknown argument: " + key + " (" + tool + " takes " + known + ")"};
            }
        }
        for (const auto& [key, property] : properties.items()) {
            const Json* value = findArgument(arguments, key);
            const std::string& type = property["type"].get_ref<const std::string&>();
            if (value && !hasType(*value, type)) throw Failure{key + " must be " + typeName(type)};
        }
    }
}

bool boolArg(const Json& arguments, const std::string& key) {
    const Json* value = findArgument(arguments, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> stringArg(const Json& arguments, const std::string& key) {
    const Json* value = findArgument(arguments, key);
    // An empty string counts as not given, which lets pathArg report it as a missing argument.
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<int32_t> settingArg(const Json& arguments, const std::string& key, const char* block, const char* field) {
    const Json* value = findArgument(arguments, key);
    if (!value) return std::nullopt;
    if (!isWholeNumber(*value)) throw Failure{key + " must be an integer"};
    const SettingLimit* limit = limitOfField(block, field);
    // Capped at the int32_t maximum, so the cast at the end cannot change the value.
    const long long high = std::min<long long>(limit->high, std::numeric_limits<int32_t>::max());
    long long number = 0;
    // Where zero is allowed the lower bound drops to 0, which also lets through the gap above it:
    // with a low of 16, a 5 passes here and is left to withinLimit.
    const bool inRange = numberWithin(*value, limit->zeroAllowed ? 0 : limit->low, high, number);
    // A value out of range may not fit a long long, so an extreme on its side stands in for the
    // message: 1e30 becomes the maximum, -4 becomes 0. The !inRange test below still refuses it,
    // even where zero is allowed.
    if (!inRange) number = value->get<double>() > 0 ? std::numeric_limits<long long>::max() : 0;
    if (!inRange || !withinLimit(*limit, number)) throw Failure{key + " " + limitRule(*limit, number)};
    return static_cast<int32_t>(number);
}

std::optional<int32_t> iterationsArg(const Json& arguments) {
    return settingArg(arguments, "iterations", "training", "iterations");
}

std::optional<gs::Technique> techniqueArg(const Json& arguments) {
    // Read with findArgument rather than stringArg, so an empty string or a wrong type reaches the
    // test below instead of passing as not given.
    const Json* text = findArgument(arguments, "technique");
    if (!text) return std::nullopt;
    gs::Technique technique = gs::kDefaultTechnique;
    if (!text->is_string() || !gs::parseTechnique(text->get<std::string>(), technique))
        throw Failure{"technique must be \"vanilla\" or \"mcmc\"."};
    return technique;
}

std::string pathArg(const Json& arguments, const std::string& key) {
    const auto text = stringArg(arguments, key);
    if (!text) throw Failure{key + " is required"};
    // File calls stop at the first NUL, so they would act on a shorter path than the one given.
    if (hasNulByte(*text)) throw Failure{key + " holds a NUL byte; no file or folder can have that name."};
    std::error_code ec;
    // A relative path is taken from the server's working directory. If that cannot be read, the
    // path stays relative rather than failing.
    fs::path path = fs::absolute(fs::path(expandHome(*text)), ec);
    if (ec) path = fs::path(expandHome(*text));
    // Works on the text alone, without following links: "/data/x/../caps/" becomes "/data/caps/",
    // and the loop then drops the final slash. The length test keeps "/" and a drive root such as
    // "C:\" whole.
    std::string result = path.lexically_normal().string();
    while (result.size() > 3 && (result.back() == '/' || result.back() == '\\')) result.pop_back();
    return result;
}

// True for a folder with a reconstruction, an image or a video directly inside it; subfolders are
// not searched for media. A folder that cannot be listed gives false.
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
        // A folder holding nothing but .lrv videos does not count as a capture.
        if (isVideoFile(path) && lowerExtension(path) != ".lrv") return true;
    }
    return false;
}

}  // namespace vexa::mcp
