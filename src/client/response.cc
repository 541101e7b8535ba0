#include "src/client/response.h"

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/client/http.h"
#include "src/program/output.h"

namespace orvel {

namespace {

constexpr std::string_view kUnexpected = "unexpected response";
constexpr std::size_t kBodyTextLimit = 300;

std::string_view success_reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    default: return "<unknown status code>";
  }
}

const std::string* string_member(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

Result<ApiResponse> read_response(http::Reply reply) {
  ApiResponse response;
  response.status = reply.status;
  if (reply.body.empty()) return response;  // body stays null
  auto parsed = json::parse_value(reply.body);
  if (parsed) {
    response.body = std::move(*parsed);
    return response;
  }
  if (reply.status >= 200 && reply.status <= 299) {
    return std::move(parsed).error().context("parse HTTP " + std::to_string(reply.status) + " " +
                                             std::string(success_reason(reply.status)) +
                                             " JSON body");
  }
  // A proxy's HTML error page then reads like a message of the service.
  response.body = nlohmann::ordered_json::object();
  response.body["message"] = error_body_text(reply.body);
  return response;
}

std::string error_body_text(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string(kUnexpected);
  std::size_t cut = char_prefix_len(trimmed, kBodyTextLimit);
  if (cut == trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(0, cut)) + "…";
}

std::string_view response_error_message(const nlohmann::ordered_json& body) {
  if (!body.is_object()) return kUnexpected;
  if (const std::string* m = string_member(body, "message")) return *m;
  auto error = body.find("error");
  if (error != body.end()) {
    if (error->is_string()) return error->get_ref<const std::string&>();
    if (error->is_object())
      if (const std::string* m = string_member(*error, "message")) return *m;
  }
  return kUnexpected;
}

Error api_status_error(std::uint16_t status, const nlohmann::ordered_json& body) {
  return Error("Tindrel API returned " + std::to_string(status) + ": " +
               std::string(response_error_message(body)));
}

Result<ApiResponse> expect_status(ApiResponse response, std::uint16_t expected) {
  if (response.status != expected) return api_status_error(response.status, response.body);
  return response;
}

Error unreadable_response_error(std::string_view what, const Error& decoding_error) {
  return Error("Orvel returned a " + std::string(what) +
               " this build cannot read: " + decoding_error.message());
}

Status print_json(Output& out, const nlohmann::ordered_json& value) {
  if (Status s = out.write_raw(json::to_pretty(value)); !s) return std::move(s).error().context("write JSON");
  return out.write_raw("\n");
}

Status print_json_or_error(Output& out, const ApiResponse& reply, std::uint16_t expected) {
  if (reply.status != expected) return api_status_error(reply.status, reply.body);
  return print_json(out, reply.body);
}

}  // namespace orvel
