#include "Http.h"

#include "px3700/service/MachineJson.h"

namespace px3700::api {

using nlohmann::ordered_json;

void Json(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(service::MachineLine(body), "application/json");
}

void Refuse(httplib::Response& res, const Refusal& r) {
    ordered_json body = {{"error", service::ErrorObject(r.code, r.message, r.reply)}};
    if (r.extra.is_object())
        for (const auto& item : r.extra.items())
            if (item.key() != "error")
                body[item.key()] = item.value();
    Json(res, r.status, body);
}

ordered_json ParseBody(const httplib::Request& req) {
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        throw Refusal{415, "bad_content_type", "the body must be application/json"};
    ordered_json j = ordered_json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw Refusal{400, "bad_json", "the body is not a JSON object"};
    return j;
}

} // namespace px3700::api
