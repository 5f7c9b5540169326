#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/utf8.hpp"
#include "brisel_mux/mcp_image.hpp"
#include "text.hpp"

namespace brisel_mux::mcp_image {

namespace {

constexpr std::string_view USAGE =
    "usage: brisel-mux mcp image   (an MCP server on stdin and stdout)\n";
constexpr std::string_view PROTOCOL_VERSION = "2025-06-18";
constexpr std::string_view SERVER_NAME = "brisel-image";
constexpr std::string_view SERVER_VERSION = "0.3.5";
constexpr std::string_view INSTRUCTIONS =
    "Draws real raster pictures (PNG) with OpenAI gpt-image-2. When the user asks for a picture, "
    "photo, image, illustration, drawing, icon or logo - in any language - call generate_image "
    "(or edit_image to change an existing picture) instead of drawing it with code, SVG or HTML. "
    "The answer is the saved file's path: read it to see the picture and show it.";

Json string_property(std::string_view description) {
    Json p = Json::object();
    p["type"] = "string";
    p["description"] = description;
    return p;
}

// The two properties both tools share, after their own.
void add_common_properties(Json& properties) {
    Json transparent = Json::object();
    transparent["type"] = "boolean";
    transparent["description"] = "A transparent background instead of an opaque one";
    properties["transparent_background"] = std::move(transparent);
    properties["save_to"] = string_property(
        "Where to save the picture (a .png path); by default under brisel's images folder");
}

Json tool(std::string_view name, std::string_view description, Json properties, Json required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    Json t = Json::object();
    t["name"] = name;
    t["description"] = description;
    t["inputSchema"] = std::move(schema);
    return t;
}

Json envelope(const Json& id) {
    Json a = Json::object();
    a["jsonrpc"] = "2.0";
    a["id"] = id;
    return a;
}

Json error_answer(const Json& id, int code, std::string message) {
    Json a = envelope(id);
    Json e = Json::object();
    e["code"] = code;
    e["message"] = std::move(message);
    a["error"] = std::move(e);
    return a;
}

// Whether a line holds nothing but white space.
bool blank(std::string_view line) {
    return text::trim(line).empty();
}

}  // namespace

Json tool_list() {
    static const Json list = [] {
        Json generate = Json::object();
        generate["prompt"] = string_property("What to draw");
        add_common_properties(generate);
        Json edit = Json::object();
        edit["prompt"] = string_property("What to change or make");
        Json images = Json::object();
        images["type"] = "array";
        images["items"] = Json::object({{"type", "string"}});
        images["minItems"] = 1;
        images["maxItems"] = 5;
        images["description"] = "Paths of the pictures to start from (png, jpeg, webp or gif)";
        edit["images"] = std::move(images);
        add_common_properties(edit);
        Json tools = Json::array();
        tools.push_back(tool(
            "generate_image",
            "Draw a new picture - a photo, illustration, drawing, icon - from a prompt with OpenAI "
            "gpt-image-2, on the ChatGPT subscription codex is logged in with. Use it whenever a "
            "picture is asked for, rather than drawing one with code. Answers with the saved PNG's "
            "path: read that file to see it.",
            std::move(generate), Json::array({"prompt"})));
        tools.push_back(tool("edit_image",
                             "Make a new picture from up to five existing ones and a prompt with "
                             "OpenAI gpt-image-2. Answers with the saved file's path: read that "
                             "file to see it.",
                             std::move(edit), Json::array({"prompt", "images"})));
        return tools;
    }();
    return list;
}

Json tool_result(const Outcome& outcome) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = outcome.text;
    Json r = Json::object();
    r["content"] = Json::array({std::move(item)});
    r["isError"] = outcome.is_error;
    return r;
}

std::optional<Json> answer(std::string_view line, const ToolCall& tool_call) {
    auto parsed =
        base::json::parse(line, base::json::DEFAULT_MAX_DEPTH, base::json::keep_last_everywhere);
    if (!parsed) return error_answer(nullptr, -32700, "not JSON");
    const Json& request = *parsed;
    if (!request.is_object()) return std::nullopt;
    const auto id = request.find("id");
    if (id == request.end()) return std::nullopt;

    const auto method_it = request.find("method");
    const std::string method =
        method_it != request.end() && method_it->is_string() ? method_it->get<std::string>() : "";
    const auto params_it = request.find("params");
    const Json params = params_it != request.end() ? *params_it : Json(nullptr);

    Json a = envelope(*id);
    if (method == "initialize") {
        Json result = Json::object();
        const Json* version = nullptr;
        if (params.is_object()) {
            if (auto v = params.find("protocolVersion"); v != params.end()) version = &*v;
        }
        result["protocolVersion"] = version != nullptr ? *version : Json(PROTOCOL_VERSION);
        result["capabilities"] = Json::object({{"tools", Json::object()}});
        Json info = Json::object();
        info["name"] = SERVER_NAME;
        info["version"] = SERVER_VERSION;
        result["serverInfo"] = std::move(info);
        result["instructions"] = INSTRUCTIONS;
        a["result"] = std::move(result);
    } else if (method == "ping") {
        a["result"] = Json::object();
    } else if (method == "tools/list") {
        a["result"] = Json::object({{"tools", tool_list()}});
    } else if (method == "tools/call") {
        a["result"] = tool_call(params);
    } else {
        return error_answer(*id, -32601, "no method " + method);
    }
    return a;
}

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Setup process_setup() {
    Setup s;
    s.env = process_env();
    s.pid = static_cast<uint32_t>(::getpid());
    s.make_http = [](const HttpOptions& o) { return curl_http(o); };
    return s;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 1 || args[0] != "image") {
        std::cerr << USAGE << std::flush;
        return 2;
    }
    // A reader that went away ends the server through a failed write.
    ::signal(SIGPIPE, SIG_IGN);
    const Setup setup = process_setup();
    const ToolCall call = [&](const Json& params) { return tool_result(call_tool(params, setup)); };
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.ends_with('\r')) line.pop_back();
        if (!base::utf8::is_valid(line)) return 0;
        if (blank(line)) continue;
        auto reply = answer(line, call);
        if (!reply) continue;
        std::cout << text::dump(*reply) << '\n' << std::flush;
        if (!std::cout) return 0;
    }
    return 0;
}

}  // namespace brisel_mux::mcp_image
