/*
 * Serves the group routes by translating form fields into calls on the store and wrapping the
 * outcome in the Result envelope. The handlers keep no state; the lambdas registered at the end
 * hold a reference to the store, which must therefore outlive the router.
 */
#include "web/group_api.h"

#include <string>

namespace xelb::web {
namespace {

Result allGroups(const store::Store& store) {
  std::vector<model::Group> groups;
  store.GetAll(groups);
  return Success(model::ToJson(groups));
}

Result addGroup(Context& context, const store::Store& store) {
  std::string name = context.Form("name");
  int64_t type = DecimalOrZero(context.Form("type"));
  // The ID is derived from name and type, so "lab" of type 1 becomes "lab_1" and the same name can
  // exist once per type.
  model::Group group{.ID = name + "_" + std::to_string(type), .Name = name, .Type = type};
  if (store::Status added = store.AddGroup(group); !added) return Failure(1, added.error().text);
  return Success(model::ToJson(group));
}

Result removeGroup(Context& context, const store::Store& store) {
  std::string id = context.Form("id");
  // The protection test comes before the deletion, so a protected group is left untouched.
  if (store.Tables().ProtectedID.contains(id)) return Failure(1, "受保护资源");
  // An empty id deletes nothing and still answers success; the outcome of DeleteObj is not
  // reported either.
  if (!id.empty()) store.DeleteObj(model::Group{.ID = id});
  return Success();
}

Result groupsOfType(const store::Store& store, int64_t type) {
  std::vector<model::Group> groups;
  store.GetAllWhere(groups, model::Group{.Type = type});
  return Success(model::ToJson(groups));
}

Result searchGroups(Context& context, const store::Store& store) {
  std::vector<model::Group> groups;
  store.SearchGroup(groups, DecimalOrZero(context.Form("type")), context.Form("namePattern"));
  return Success(model::ToJson(groups));
}

}  // namespace

void RegistGroupAPI(const Router& api, const store::Store& store) {
  Router group = api.Group("/group");
  group.Get("/all", [&store](Context&) { return allGroups(store); });
  group.Post("/add", [&store](Context& c) { return addGroup(c, store); });
  group.Post("/remove", [&store](Context& c) { return removeGroup(c, store); });
  group.Get("/allDeviceGroup", [&store](Context&) { return groupsOfType(store, model::kDeviceGroup); });
  group.Get("/allPortGroup", [&store](Context&) { return groupsOfType(store, model::kPortGroup); });
  group.Post("/search", [&store](Context& c) { return searchGroups(c, store); });
}

}  // namespace xelb::web
