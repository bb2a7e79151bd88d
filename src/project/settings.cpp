#include "project/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "base/json_depth.h"
#include "base/json_fields.h"
#include "base/platform_paths.h"
#include "base/regular_file.h"

namespace vexa {

namespace {

using nlohmann::json;

constexpr size_t kMaxRecentProjects = 10;
constexpr uint64_t kMaxSettingsBytes = 1u << 20;

struct ReadStop {};

// Each reader assigns the field when the key is present with an accepted
// type and throws otherwise, which ends reading.
void readString(const json& doc, const char* key, std::string& field) {
    if (!doc.is_object()) throw ReadStop{};
    auto it = doc.find(key);
    if (it == doc.end()) return;
    if (!it->is_string()) throw ReadStop{};
    field = it->get<std::string>();
}

double numberOf(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number_integer() && !value.is_number_unsigned()) return static_cast<double>(value.get<int64_t>());
    if (value.is_number()) return value.get<double>();
    throw ReadStop{};
}

void readInt(const json& doc, const char* key, int32_t& field) {
    if (!doc.is_object()) throw ReadStop{};
    auto it = doc.find(key);
    if (it == doc.end()) return;
    const double value = numberOf(*it);
    // Truncated toward zero; a value no int32 can hold is refused like a wrong type.
    if (!(value > -2147483649.0 && value < 2147483648.0)) throw ReadStop{};
    field = static_cast<int32_t>(value);
}

void readFloat(const json& doc, const char* key, float& field) {
    if (!doc.is_object()) throw ReadStop{};
    auto it = doc.find(key);
    if (it == doc.end()) return;
    field = static_cast<float>(numberOf(*it));
}

void readBool(const json& doc, const char* key, bool& field) {
    if (!doc.is_object()) throw ReadStop{};
    auto it = doc.find(key);
    if (it == doc.end()) return;
    if (!it->is_boolean()) throw ReadStop{};
    field = it->get<bool>();
}

void readStringList(const json& doc, const char* key, std::vector<std::string>& field) {
    if (!doc.is_object()) throw ReadStop{};
    auto it = doc.find(key);
    if (it == doc.end()) return;
    if (!it->is_array()) throw ReadStop{};
    std::vector<std::string> list;
    for (const auto& element : *it) {
        if (!element.is_string()) throw ReadStop{};
        list.push_back(element.get<std::string>());
    }
    field = std::move(list);
}

// The strict readers above, in the form the field table wants; other field
// types are not stored in settings.json.
struct StrictReader {
    template <class Field>
    Field operator()(const json& doc, const char* key, Field field) const {
        if constexpr (std::is_same_v<Field, std::string>)
            readString(doc, key, field);
        else if constexpr (std::is_same_v<Field, std::vector<std::string>>)
            readStringList(doc, key, field);
        else if constexpr (std::is_same_v<Field, int32_t>)
            readInt(doc, key, field);
        else if constexpr (std::is_same_v<Field, float>)
            readFloat(doc, key, field);
        else if constexpr (std::is_same_v<Field, bool>)
            readBool(doc, key, field);
        else
            throw ReadStop{};
        return field;
    }
};

// Read in this order: a damaged entry ends reading.
const JsonField<Settings> kSettingsFields[] = {
    {"colmapPath", &Settings::colmapPath},
    {"ffmpegPath", &Settings::ffmpegPath},
    {"lastDirectory", &Settings::lastDirectory},
    {"recentProjects", &Settings::recentProjects},
    {"deviceIndex", &Settings::deviceIndex},
    {"visualizer", &Settings::visualizer},
    {"uiScale", &Settings::uiScale},
    {"textSize", &Settings::textSize},
};

}  // namespace

Settings Settings::load() {
    Settings settings;
    std::string path;
    try {
        path = settingsPath();
    } catch (...) {
        return settings;  // no safe configuration folder: defaults
    }
    std::string text;
    if (readRegularFile(path, kMaxSettingsBytes, text) != FileRead::Ok || !jsonNestingWithin(text)) return settings;
    try {
        const json doc = json::parse(text);
        readJsonFields<Settings>(doc, kSettingsFields, settings, StrictReader{});
    } catch (...) {
        // A damaged file keeps what was read so far and defaults for the rest.
    }
    return settings;
}

void Settings::save() const {
    json doc;
    writeJsonFields<Settings>(*this, kSettingsFields, doc);
    // Text that is not valid UTF-8 is written with replacement characters.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);

    std::string path;
    try {
        path = settingsPath();
    } catch (...) {
        return;
    }
    // Written beside the old file and renamed over it, so readers never see
    // half a file and a crash keeps the previous preferences.
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

void Settings::addRecentProject(const std::string& path) {
    recentProjects.erase(std::remove(recentProjects.begin(), recentProjects.end(), path), recentProjects.end());
    recentProjects.insert(recentProjects.begin(), path);
    if (recentProjects.size() > kMaxRecentProjects) recentProjects.resize(kMaxRecentProjects);
}

}  // namespace vexa
