/*
 * Turns camera model names into COLMAP's spelling and refuses camera values that no camera can
 * have. checkCameraValues is the way in for a whole project: it goes through the known intrinsics
 * first and then the camera groups, and both routes share the focal length and principal point
 * rules. A group's parameter text is split into numbers, counted against its model and only then
 * read as focal lengths and a center. Refusals go through one JsonFields object, which carries the
 * project's folder for the message.
 */
#include "project/camera_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
#include "project/project.h"
#include "scene/camera_model.h"

namespace vexa {

namespace {

namespace colmap = gs::colmap;

// The largest image side any setting takes; a principal point lies within it.
constexpr double kMaxPixel = INT32_MAX;
// The two rules are worded once so that known intrinsics and camera groups are refused in the same
// terms. The pixel figure in the second is kMaxPixel written out, so the two have to change
// together.
const char* const kFocalRule = "takes a focal length above 0";
const char* const kCenterRule = "takes a principal point from 0 to 2147483647 pixels";

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 give where char is signed.
std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The comma-separated numbers of COLMAP's camera_params text, blanks around
// each allowed; false with `bad` set to the first item that is no finite number.
bool readParams(const std::string& text, std::vector<double>& params, std::string& bad) {
    std::string_view rest(text);
    for (;;) {
        // Without a further comma this is npos, and substr then takes all that is left as the last
        // item.
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
        double value = 0;
        // from_chars skips no blanks, hence the trimming above, and reads a point as the decimal
        // mark whatever the locale.
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // The end test refuses an item read only in part, such as "12px", and isfinite refuses
        // "inf" and "nan", which from_chars accepts. A doubled or trailing comma leaves an empty
        // item: "800,,400" fails at its second item with `bad` empty.
        if (item.empty() || error != std::errc() || end != item.data() + item.size() || !std::isfinite(value)) {
            bad = std::string(item);
            return false;
        }
        params.push_back(value);
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

// A NaN fails both comparisons and so counts as outside.
bool centerWithin(double value) { return value >= 0 && value <= kMaxPixel; }

void checkKnownIntrinsics(const KnownIntrinsics& known, const JsonFields& fields) {
    // The order carries meaning: indexes 0 and 1 are held to the focal rule, 2 and 3 to the
    // principal point rule.
    const double values[] = {known.fx, known.fy, known.cx, known.cy};
    for (size_t i = 0; i < 4; ++i) {
        const std::string field = fieldAt("knownIntrinsics", i);
        if (!std::isfinite(values[i])) fields.refuse(field, "takes a finite number");
        if (i < 2 && !(values[i] > 0)) fields.refuse(field, kFocalRule);
        if (i >= 2 && !centerWithin(values[i])) fields.refuse(field, kCenterRule);
    }
}

// A group may leave its model empty and then takes `fallbackModel`, the project's own. A group
// without parameters has nothing more to check once its model name is known.
void checkGroup(const CameraGroup& group, const std::string& fallbackModel, const std::string& field,
                const JsonFields& fields) {
    if (!group.cameraModel.empty() && colmap::cameraModelFromName(group.cameraModel) < 0)
        fields.refuse(fieldIn(field, "cameraModel"), cameraModelRule());
    if (group.cameraParams.empty()) return;
    const std::string paramsField = fieldIn(field, "cameraParams");
    const std::string& name = group.cameraModel.empty() ? fallbackModel : group.cameraModel;
    colmap::Camera camera;
    camera.model = colmap::cameraModelFromName(name);
    std::string bad;
    if (!readParams(group.cameraParams, camera.params, bad))
        fields.refuse(paramsField, "takes numbers separated by commas, not '" + bad + "'");
    const int count = colmap::cameraModelParamCount(camera.model);
    if (count < 0) return;  // a sparse model that is not COLMAP's is refused with the settings
    // The count is settled before focalAndCenter picks values out of the list. PINHOLE takes four
    // numbers, so "800,800,400" is refused with a count of 3.
    if (static_cast<int>(camera.params.size()) != count)
        fields.refuse(paramsField, "takes " + std::to_string(count) + " numbers for " + name + ", not " +
                                       std::to_string(camera.params.size()));
    double fx = 0, fy = 0, cx = 0, cy = 0;
    camera.focalAndCenter(fx, fy, cx, cy);
    // Written as a negated "above 0" so that a NaN would be refused too.
    if (!(fx > 0 && fy > 0)) fields.refuse(paramsField, kFocalRule);
    if (!centerWithin(cx) || !centerWithin(cy)) fields.refuse(paramsField, kCenterRule);
}

}  // namespace

// `model` is assigned only after the lookup succeeds, and the lookup works on a copy, so `text`
// and `model` may be the same string.
bool parseCameraModel(const std::string& text, std::string& model) {
    const int id = colmap::cameraModelFromName(upperCase(text));
    if (id < 0) return false;
    model = colmap::cameraModelName(id);
    return true;
}

const std::string& cameraModelRule() {
    // Built on the first call and kept, which is what lets the function return a reference.
    static const std::string rule = [] {
        std::string text = "takes a COLMAP camera model:";
        // Walks the ids upward from 0 and stops at the first without a positive parameter count,
        // so the list is complete only while the model ids run without a gap.
        for (int id = 0; colmap::cameraModelParamCount(id) > 0; ++id)
            text += std::string(id == 0 ? " " : ", ") + colmap::cameraModelName(id);
        return text;
    }();
    return rule;
}

void checkCameraValues(const Project& project) {
    const JsonFields fields("project.json in " + project.path);
    if (project.knownIntrinsics) checkKnownIntrinsics(*project.knownIntrinsics, fields);
    for (size_t i = 0; i < project.groups.size(); ++i)
        checkGroup(project.groups[i], project.sparse.cameraModel, fieldAt("extraction.groups", i), fields);
}

}  // namespace vexa
