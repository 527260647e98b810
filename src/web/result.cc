/*
 * Builds the reply envelope and converts it to JSON, inserting code, msg and data in the order in
 * which clients receive them.
 */
#include "web/result.h"

namespace xelb::web {

Result Success(Json data) { return Result{0, "success", std::move(data)}; }

Result Failure(int code, std::string msg) { return Result{code, std::move(msg), nullptr}; }

Json ToJson(const Result& result) {
  Json envelope = Json::object();
  envelope["code"] = result.code;
  envelope["msg"] = result.msg;
  envelope["data"] = result.data;
  return envelope;
}

}  // namespace xelb::web
