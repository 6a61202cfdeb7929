// What every route of the API answers with: a refusal as a JSON error with its
// status and a code a program reads, a JSON body, and a request's JSON body.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace px3700::api {

// A request that cannot be served, with its status and a code a program reads;
// `extra` (an object, or null) goes into the answer beside the error: what was
// done before the failure.
struct Refusal {
    int status;
    std::string code;
    std::string message;
    nlohmann::ordered_json extra = nullptr;
    // The terminal's reply behind the refusal, in the error object; empty for none.
    std::string reply = {};
};

void Json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
// {"error": {"code": ..., "message": ..., "reply": ...}} and the refusal's
// extra members.
void Refuse(httplib::Response& res, const Refusal& r);
// The body as a JSON object; a 415 or 400 Refusal when it is not one.
nlohmann::ordered_json ParseBody(const httplib::Request& req);

} // namespace px3700::api
