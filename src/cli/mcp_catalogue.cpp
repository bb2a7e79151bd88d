// The ten tools the MCP server offers, with their descriptions and argument
// schemas.
#include <string>
#include <vector>

#include "cli/mcp_server.h"

namespace vexa::mcp {
namespace {

// Wraps a finished property map into one tools/list entry. The schema is always an object schema,
// so a tool with no compulsory arguments still gets a well-formed one. The keys in `required` are
// copied without being checked against `properties`, so both must be kept in step by hand when an
// argument is renamed.
Json toolSchema(const char* name, const char* description, Json properties, const std::vector<std::string>& required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // Set before the loop so that an empty list is sent as [] and not left out.
    schema["required"] = Json::array();
    for (const std::string& key : required) schema["required"].push_back(key);
    Json tool = Json::object();
    tool["name"] = name;
    tool["description"] = description;
    tool["inputSchema"] = std::move(schema);
    return tool;
}

// Base of the three one-line helpers below; the type string goes into the schema unchecked, so it
// has to be a JSON Schema type name.
Json typedProperty(const char* type, const char* description) {
    Json property = Json::object();
    property["type"] = type;
    property["description"] = description;
    return property;
}

Json stringProperty(const char* description) { return typedProperty("string", description); }
Json integerProperty(const char* description) { return typedProperty("integer", description); }
Json booleanProperty(const char* description) { return typedProperty("boolean", description); }

// Shared by the run, import, train and create_batch tools, so the permitted values and their
// explanation stay the same in all four.
Json techniqueProperty() {
    Json property =
        typedProperty("string",
                      "Training technique. vanilla (default) grows splats where detail is missing; mcmc moves a "
                      "fixed budget of splats, usually sharper for the same time with predictable memory.");
    // The enum lists the exact lower-case spellings a client may send; a new technique needs an
    // entry here as well as a mention in the description.
    property["enum"] = Json::array({"vanilla", "mcmc"});
    return property;
}

}  // namespace

// Builds the whole catalogue afresh on each call, and handle returns it as the tools/list answer.
// A client sends the chosen name back in tools/call, where it is passed to callTool as it stands,
// so a name changed here has to change there and in the mcpInstructions text too.
Json toolList() {
    Json tools = Json::array();

    Json run = Json::object();
    // The \x escapes spell UTF-8 bytes. A hex escape swallows any hex digits that follow it, so
    // the character after one must not be 0-9 or a-f; here it is a space.
    run["media"] = stringProperty(
        "A video (ordinary, 360\xC2\xB0 or Insta360 .insv), or a folder: its photos and every video "
        "under it, subfolders included, become one project");
    run["out"] = stringProperty(
        "Parent folder. A project folder named after the capture is created inside it \xE2\x80\x94 "
        "the exact path is returned as `project`.");
    // The default appears only in the prose. The schema has no default key, so a client that omits
    // the argument sends nothing and the value is chosen on the server side.
    run["iterations"] = integerProperty("Training iterations (default 7000)");
    // Offered by this tool alone: import skips frame extraction and train reuses the frames it
    // finds.
    run["max_dimension"] = integerProperty("Longest edge of each extracted frame, in pixels");
    run["technique"] = techniqueProperty();
    // Only media and out are compulsory. The property map is moved into the schema and must not be
    // used afterwards, which is why each tool below starts its own object.
    tools.push_back(
        toolSchema("vexagrove_run",
                   "Build a Gaussian Splat from photos or video. Starts a job and returns immediately; poll "
                   "vexagrove_job_status until it finishes.",
                   std::move(run), {"media", "out"}));

    Json import = Json::object();
    import["reconstruction"] = stringProperty(
        "The folder holding BOTH images/ and the sparse model \xE2\x80\x94 not the sparse/0 folder "
        "itself");
    import["out"] = stringProperty(
        "Parent folder. A project folder is created inside it \xE2\x80\x94 the exact path is "
        "returned as `project`.");
    import["iterations"] = integerProperty("Training iterations");
    import["technique"] = techniqueProperty();
    // Both keys are compulsory because the new project is made apart from the reconstruction it
    // wraps.
    tools.push_back(
        toolSchema("vexagrove_import",
                   "Wrap a COLMAP reconstruction solved elsewhere in a NEW project and train it, skipping frame "
                   "extraction and camera solving. To train a project that already exists, use vexagrove_train.",
                   std::move(import), {"reconstruction", "out"}));

    // Takes the project folder itself where run and import take a parent folder, because nothing
    // new is created.
    Json train = Json::object();
    train["project"] = stringProperty("An existing project folder, the one holding project.json");
    train["iterations"] = integerProperty("Training iterations");
    train["technique"] = techniqueProperty();
    // The step in the checkpoint is the lower bound: one left at step 7000 needs iterations above
    // 7000, for example 15000.
    train["resume"] = booleanProperty(
        "Continue from the checkpoint the last run left (output/checkpoint.vexa) instead of starting "
        "over. iterations must be above its step.");
    tools.push_back(
        toolSchema("vexagrove_train",
                   "Train a project that already exists, in place \xE2\x80\x94 for training again with more "
                   "iterations, or after changing settings. Nothing is copied and the frames and camera solve "
                   "are reused.",
                   std::move(train), {"project"}));

    Json create = Json::object();
    create["folder"] = stringProperty(
        "A folder of captures \xE2\x80\x94 each subfolder holding images, video or a reconstruction "
        "becomes one project");
    create["destination"] = stringProperty("Where the projects and batch.json are written");
    create["iterations"] = integerProperty("Training iterations for every item");
    create["technique"] = techniqueProperty();
    // Writes the queue file only. Its output is what vexagrove_batch takes as input, so the two
    // descriptions refer to each other.
    tools.push_back(
        toolSchema("vexagrove_create_batch",
                   "Compose a batch queue from a folder of captures and write batch.json, WITHOUT building "
                   "anything. Each capture inside the folder becomes one project. Open the file in the app's "
                   "Batch window to review settings and start it, or pass it to vexagrove_batch to run "
                   "headlessly.",
                   std::move(create), {"folder", "destination"}));

    // No iterations or technique here: those are given when the queue is composed.
    Json batch = Json::object();
    batch["batch"] = stringProperty("A batch.json, or the folder holding one");
    tools.push_back(
        toolSchema("vexagrove_batch",
                   "Run a queue saved by the app. Finished projects are skipped and failed ones retried, and "
                   "the queue file records progress as it goes.",
                   std::move(batch), {"batch"}));

    Json status = Json::object();
    // The key must stay `job`, the name Server::start uses in its reply and jobStatus reads from
    // the arguments.
    status["job"] = stringProperty("Job id returned when the work was started");
    tools.push_back(toolSchema("vexagrove_job_status",
                               "How a job is getting on: stage, iteration, splat count, elapsed time.",
                               std::move(status), {"job"}));

    Json result = Json::object();
    result["job"] = stringProperty("Job id");
    tools.push_back(
        toolSchema("vexagrove_job_result",
                   "The finished result of a job \xE2\x80\x94 output paths, splat count, quality \xE2\x80\x94 or "
                   "why it failed.",
                   std::move(result), {"job"}));

    Json list = Json::object();
    list["folder"] = stringProperty("Folder to search");
    tools.push_back(toolSchema("vexagrove_list_projects", "Find VexaGrove projects under a folder and summarise each.",
                               std::move(list), {"folder"}));

    Json info = Json::object();
    info["project"] = stringProperty("A project folder, the one holding project.json");
    tools.push_back(
        toolSchema("vexagrove_project_info",
                   "Everything known about one project: frames, registered images, splat count, quality, output "
                   "files and checkpoint.",
                   std::move(info), {"project"}));

    Json advice = Json::object();
    advice["aerial"] = booleanProperty("Include drone-specific guidance");
    // The empty braces become an empty vector, so aerial is optional and the tool can be called
    // with no arguments.
    tools.push_back(toolSchema("vexagrove_capture_advice",
                               "How to shoot a capture that reconstructs well. Ask before filming.", std::move(advice),
                               {}));
    return tools;
}

}  // namespace vexa::mcp
