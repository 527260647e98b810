// A saved topology view (table "topos") and the nodes and edges it is served with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/fields.h"

namespace xelb::model {

// A topology node (not stored).
struct TNode {
  std::string ID;
  std::string Name;
  std::string Label;
  std::string Type;
  std::string Image;
  int64_t Counter = 0;

  static constexpr std::string_view kRecordName = "TNode";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &TNode::ID),       Field("Name", "name", &TNode::Name),
        Field("Label", "label", &TNode::Label), Field("Type", "type", &TNode::Type),
        Field("Image", "image", &TNode::Image), Field("Counter", "counter", &TNode::Counter),
    };
  }
};

// A topology edge (not stored).
struct Edge {
  std::string ID;
  std::string From;
  std::string To;
  int64_t Counter = 0;

  static constexpr std::string_view kRecordName = "Edge";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &Edge::ID),
        Field("From", "from", &Edge::From),
        Field("To", "to", &Edge::To),
        Field("Counter", "counter", &Edge::Counter),
    };
  }
};

struct Topo {
  std::string ID;         // view identifier; "default" for the built-in view
  std::string Name;       // display name
  std::string Options;    // kept empty
  std::string Positions;  // node positions posted by the page, verbatim
  // Filled when a view is served, never stored; a list never filled renders as null.
  std::optional<std::vector<TNode>> Nodes;
  std::optional<std::vector<Edge>> Edges;

  static constexpr std::string_view kRecordName = "Topo";
  // The stored fields; the JSON form appends "nodes" and "edges".
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &Topo::ID).Key(),
        Field("Name", "name", &Topo::Name),
        Field("Options", "options", &Topo::Options),
        Field("Positions", "positions", &Topo::Positions),
    };
  }
};

}  // namespace xelb::model
