// The reply envelope of every API route.
//
// An API reply is HTTP status 200, content type "application/json; charset=utf-8", and the body
// {"code":..,"msg":..,"data":..} with the keys in that order (text made by model::JsonText).
// Code 0 with "success" is success; any other code is a failure whose data is null.
#pragma once

#include <string>

#include "model/json.h"

namespace xelb::web {

using Json = model::Json;

struct Result {
  int code = 0;
  std::string msg;
  Json data;  // null when the route gives none
};

// Code 0, "success", with the given data (null by default).
Result Success(Json data = nullptr);

// A failure: the code and message given, data null.
Result Failure(int code, std::string msg);

// The envelope as an ordered JSON object.
Json ToJson(const Result& result);

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

}  // namespace xelb::web
