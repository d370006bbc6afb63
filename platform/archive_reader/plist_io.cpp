#include "platform/archive_reader/plist_io.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "platform/archive_reader/plist_nodes.h"

namespace platform {
namespace {

std::optional<PlistValue> convert(plist_t node, int depth) {
  if (depth > 512) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return PlistValue(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue(d);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return PlistValue(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* d = plist_get_data_ptr(node, &length);
      return PlistValue(PlistData(d, d + (d ? length : 0)));
    }
    case PLIST_ARRAY: {
      PlistArray array;
      const auto items = plistArrayItems(node);
      array.reserve(items.size());
      for (plist_t child : items) {
        auto item = convert(child, depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistDictionary dictionary;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
          free(key);
          break;
        }
        std::unique_ptr<char, decltype(&free)> keyHolder(key, &free);
        auto item = convert(value, depth + 1);
        if (!item || !key) {
          free(it);
          return std::nullopt;
        }
        dictionary.set(key, std::move(*item));
      }
      free(it);
      return PlistValue(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<PlistValue> parsePropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const PlistPtr root = plistFromMemory(bytes);
  if (!root) return std::nullopt;
  return convert(root.get(), 0);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(contents).str();
}

std::optional<PlistValue> readPropertyListFile(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) return std::nullopt;
  return parsePropertyList(*bytes);
}

}  // namespace platform
