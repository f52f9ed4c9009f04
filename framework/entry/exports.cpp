// The three exports of a plug-in; compiled into each plug-in with
// ZEPHRONS_EFFECT_NAME set to the effect's name.
#include <cstring>

#include "node.h"

#define ZQ7_CAT2(a, b) a##b
#define ZQ7_CAT(a, b) ZQ7_CAT2(a, b)
#define ZQ7_DESCRIPTOR ZQ7_CAT(zephrons_descriptor_, ZEPHRONS_EFFECT_NAME)

const PluginDescriptor& ZQ7_DESCRIPTOR();

extern "C" {

__attribute__((visibility("default"))) const char* FXNode_info(char* guid_out) {
  const PluginDescriptor& d = ZQ7_DESCRIPTOR();
  if (guid_out) {
    std::memcpy(guid_out, d.guid, 36);
    guid_out[36] = 0;
  }
  return d.type_name;
}

__attribute__((visibility("default"))) FXNode* FXNode_create() {
  FXNode* node = create_node(ZQ7_DESCRIPTOR());
  if (node) FXNode_register(node);
  return node;
}

__attribute__((visibility("default"))) FXNode* FXNode_load(const RegV& saved) {
  FXNode* node = create_node(ZQ7_DESCRIPTOR());
  if (node) node->reg_load(saved);
  return node;
}
}
