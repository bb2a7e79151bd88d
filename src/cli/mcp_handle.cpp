// JSON-RPC dispatch of the MCP server: requests and notifications, the
// initialize answer with its protocol version, and the tools/call wrapper.
#include <string>

#include "cli/cli_usage.h"
#include "cli/mcp.h"
#include "cli/mcp_server.h"

namespace vexa::mcp {
namespace {

// Newest first: a client asking for a version not listed gets the newest.
const char* const kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

std::string negotiateVersion(const Json& params) {
    const auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
        for (const char* version : kProtocolVersions)
            if (it->get_ref<const std::string&>() == version) return version;
    }
    return kProtocolVersions[0];
}

Json initializeResult(const Json& params) {
    return {
        {"capabilities", {{"resources", Json::object()}, {"tools", Json::object()}}},
        {"instructions", mcpInstructions()},
        {"protocolVersion", negotiateVersion(params)},
        {"serverInfo", {{"name", "vexagrove"}, {"version", programVersion}}},
    };
}

Json toolText(const std::string& text, bool isError) {
    Json item = Json::object();
    item["text"] = text;
    item["type"] = "text";
    Json result = Json::object();
    result["content"] = Json::array();
    result["content"].push_back(std::move(item));
    if (isError) result["isError"] = true;
    return result;
}

}  // namespace

Json rpcResult(const Json& id, Json result) { return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }

Json rpcError(const Json& id, int code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

Json Server::callToolJson(const Json& params) {
    std::string name;
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = *it;
    Json arguments = Json::object();
    if (const auto it = params.find("arguments"); it != params.end() && it->is_object()) arguments = *it;
    try {
        const Json value = callTool(name, arguments);
        // Bytes that are not UTF-8 (a path, say) are replaced rather than
        // turning a finished job's result into an error.
        return toolText(value.dump(2, ' ', false, Json::error_handler_t::replace), false);
    } catch (const Failure& f) {
        return toolText(f.message, true);
    } catch (const std::exception& e) {
        return toolText(e.what(), true);
    }
}

Json Server::handle(const Json& message) {
    if (!message.is_object()) return rpcError(nullptr, -32600, "Invalid request");
    const auto idIt = message.find("id");
    if (idIt == message.end()) return nullptr;  // a notification: not executed
    // An id is a string, a number or null; anything else is never echoed.
    if (!idIt->is_string() && !idIt->is_number() && !idIt->is_null())
        return rpcError(nullptr, -32600, "Invalid request");
    const Json id = *idIt;

    const auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string()) return rpcError(id, -32600, "Invalid request");
    const std::string method = *methodIt;
    Json params = Json::object();
    if (const auto it = message.find("params"); it != message.end() && it->is_object()) params = *it;

    if (method == "initialize") return rpcResult(id, initializeResult(params));
    if (method == "ping") return rpcResult(id, Json::object());
    if (method == "tools/list") return rpcResult(id, {{"tools", toolList()}});
    if (method == "tools/call") return rpcResult(id, callToolJson(params));
    if (method == "resources/list") return rpcResult(id, listResources(params));
    if (method == "resources/templates/list") return rpcResult(id, {{"resourceTemplates", Json::array()}});
    if (method == "resources/read") {
        try {
            return rpcResult(id, {{"contents", readResource(params)}});
        } catch (const Failure& f) {
            return rpcError(id, -32602, f.message);
        }
    }
    return rpcError(id, -32601, "Unknown method: " + method);
}

}  // namespace vexa::mcp
